/*
 * Reads and writes the image's directory, character fields and signature, and derives the space
 * figures from the directory. Slot k's five-byte entry sits at byte 5k, so the 100 entries fill
 * bytes 0..499, just below the free text at 500. The descriptions take 21 bytes per slot from byte
 * 528 up to 2627, and the signature follows at 2628. Space accounting sums each slot's Length
 * rounded up to whole pages. A new fragment goes right after that sum, which is the true end of
 * the data only when the fragments are packed from page 5. Text is converted to and from
 * Windows-1251.
 */
#include "editor/core/FlashImage.h"

#include <algorithm>
#include <cstdio>

#include "editor/core/Win1251.h"

namespace vorlak {

std::string_view MsgFormatText(std::uint8_t Format) {
    switch (Format) {
        case mfADPCM11025:
            return "ADPCM 11025 Hz";
        case mfPCM11025:
            return "PCM 11025 Hz";
        case mfPCM22050:
            return "PCM 22050 Hz";
        default:
            return {};
    }
}

TMsgEntry TMsgEntry::Make(int StartPage, std::uint8_t Format, std::uint32_t Length) {
    TMsgEntry e;
    e.SetStartPage(StartPage);
    e.SetFormat(Format);
    e.SetLength(Length);
    return e;
}

// Both words are written low byte first, with LenHi between them. FromBytes reverses this exactly,
// so a round trip keeps all 40 bits.
std::array<std::uint8_t, MSG_ENTRY_SIZE> TMsgEntry::Bytes() const {
    return {static_cast<std::uint8_t>(PageFmt & 0xFF), static_cast<std::uint8_t>(PageFmt >> 8), LenHi,
            static_cast<std::uint8_t>(LenLo & 0xFF), static_cast<std::uint8_t>(LenLo >> 8)};
}

TMsgEntry TMsgEntry::FromBytes(const std::uint8_t* Bytes) {
    TMsgEntry e;
    e.PageFmt = static_cast<std::uint16_t>(Bytes[0] | (Bytes[1] << 8));
    e.LenHi = Bytes[2];
    e.LenLo = static_cast<std::uint16_t>(Bytes[3] | (Bytes[4] << 8));
    return e;
}

// Slot must be 0..99; the offset is not checked here.
TMsgEntry ReadMsgEntry(const TFlashImage& Image, int Slot) {
    return TMsgEntry::FromBytes(Image.data() + MSG_ENTRY_SIZE * Slot);
}

void WriteMsgEntry(TFlashImage& Image, int Slot, const TMsgEntry& Entry) {
    const auto bytes = Entry.Bytes();
    std::copy(bytes.begin(), bytes.end(), Image.begin() + MSG_ENTRY_SIZE * Slot);
}

// The order matters. The whole image is zeroed first, then the data area from byte 2640 is set to
// 0xFF and the descriptions to spaces. Last, the five signature bytes go into the header gap
// before 2640.
void MakeEmptyImage(TFlashImage& Image) {
    std::fill(Image.begin(), Image.end(), std::uint8_t{0x00});
    std::fill(Image.begin() + DATA_OFFSET, Image.begin() + DATA_OFFSET + DATA_SIZE, std::uint8_t{0xFF});
    std::fill(Image.begin() + DESC_OFFSET, Image.begin() + DESC_OFFSET + MSG_SLOTS * DESC_LEN, std::uint8_t{0x20});
    std::copy(SIGNATURE.begin(), SIGNATURE.end(), Image.begin() + SIGNATURE_OFFSET);
}

// This is ceiling division in integers: 1056 gives 2 + 0 = 2 pages, and 1057 gives 2 + 1 = 3.
std::int64_t PagesFor(std::int64_t Length) { return Length / PAGE_SIZE + (Length % PAGE_SIZE != 0 ? 1 : 0); }

std::int64_t RoundedLength(std::int64_t Length) { return PagesFor(Length) * PAGE_SIZE; }

std::int64_t UsedSpace(const TFlashImage& Image) {
    std::int64_t used = 0;
    // Every slot is counted, not only the listed ones, so an entry that sits behind a Length-0
    // slot still takes space.
    for (int slot = 0; slot < MSG_SLOTS; ++slot) used += RoundedLength(ReadMsgEntry(Image, slot).Length());
    return used;
}

// The division truncates: 21,600 used bytes give 2,160,000 / 2,160,048 = 0 percent.
int UsedPercent(std::int64_t Used) { return static_cast<int>(Used * 100 / DATA_SIZE); }

int UsedPercent(const TFlashImage& Image) { return UsedPercent(UsedSpace(Image)); }

// DATA_SIZE and the used space are both whole pages, so N fits exactly when its rounded length
// does. With 528 bytes free, 528 fits and 529 does not.
bool FragmentFits(const TFlashImage& Image, std::int64_t N) { return N <= DATA_SIZE - UsedSpace(Image); }

int NewFragmentStartPage(const TFlashImage& Image) {
    // The used space is a multiple of 528, so this division is exact.
    return HEADER_PAGES + static_cast<int>(UsedSpace(Image) / PAGE_SIZE);
}

int ListedFragmentCount(const TFlashImage& Image) {
    int n = 0;
    while (n < MSG_SLOTS && ReadMsgEntry(Image, n).Length() != 0) ++n;
    return n;
}

bool ListIsEmpty(const TFlashImage& Image) { return ReadMsgEntry(Image, 0).Length() == 0; }

std::uint8_t GetMsgFormat(const TFlashImage& Image, std::uint8_t Row) {
    if (Row < 1 || Row > MSG_SLOTS) return 0;
    return ReadMsgEntry(Image, Row - 1).Format();
}

void SetMsgFormat(TFlashImage& Image, std::uint8_t Row, std::uint8_t Format) {
    if (Row < 1 || Row > MSG_SLOTS) return;
    // Only bits 14-15 change; the start page and the length are written back as they were read.
    TMsgEntry e = ReadMsgEntry(Image, Row - 1);
    e.SetFormat(Format);
    WriteMsgEntry(Image, Row - 1, e);
}

std::span<std::uint8_t> DescriptionField(TFlashImage& Image, int Slot) {
    // Slot must be 0..99. Slot 99 ends at 528 + 2100 = 2628, where the signature begins.
    return {Image.data() + DESC_OFFSET + DESC_LEN * Slot, static_cast<std::size_t>(DESC_LEN)};
}

std::span<const std::uint8_t> DescriptionField(const TFlashImage& Image, int Slot) {
    return {Image.data() + DESC_OFFSET + DESC_LEN * Slot, static_cast<std::size_t>(DESC_LEN)};
}

std::span<std::uint8_t> FreeTextField(TFlashImage& Image) {
    return {Image.data() + FREE_TEXT_OFFSET, static_cast<std::size_t>(FREE_TEXT_LEN)};
}

std::span<const std::uint8_t> FreeTextField(const TFlashImage& Image) {
    return {Image.data() + FREE_TEXT_OFFSET, static_cast<std::size_t>(FREE_TEXT_LEN)};
}

void StrToPaddedChars(std::span<std::uint8_t> Field, std::string_view S) {
    const std::vector<std::uint8_t> bytes = Utf8ToWin1251(S);
    // The limit counts bytes after conversion, not UTF-8 bytes; a shorter text is padded with
    // spaces up to the field's end.
    for (std::size_t k = 0; k < Field.size(); ++k) Field[k] = k < bytes.size() ? bytes[k] : std::uint8_t{0x20};
}

namespace {

std::span<const std::uint8_t> WithoutTrailingSpaces(std::span<const std::uint8_t> Field) {
    std::size_t n = Field.size();
    while (n > 0 && Field[n - 1] == 0x20) --n;
    return Field.first(n);
}

std::span<const std::uint8_t> UpToZero(std::span<const std::uint8_t> Field) {
    const auto zero = std::find(Field.begin(), Field.end(), std::uint8_t{0});
    return Field.first(static_cast<std::size_t>(zero - Field.begin()));
}

}  // namespace

std::string CharsToTrimmedStr(std::span<const std::uint8_t> Field) {
    return Win1251ToUtf8(WithoutTrailingSpaces(Field));
}

std::string CharsUpToZero(std::span<const std::uint8_t> Field) { return Win1251ToUtf8(UpToZero(Field)); }

std::string CharsUpToZeroTrimmed(std::span<const std::uint8_t> Field) {
    // The text is cut at the first zero before trimming, so only spaces just before that zero are
    // removed.
    return Win1251ToUtf8(WithoutTrailingSpaces(UpToZero(Field)));
}

std::string CutAtZero(std::string Text) {
    // Only the first zero byte counts. A string without one comes back unchanged.
    if (auto zero = Text.find('\0'); zero != std::string::npos) Text.resize(zero);
    return Text;
}

bool IsSignature(std::span<const std::uint8_t> Bytes) {
    // The length is checked first, so a span of any other length is rejected without comparing
    // bytes.
    return Bytes.size() == SIGNATURE.size() && std::equal(Bytes.begin(), Bytes.end(), SIGNATURE.begin());
}

bool HasSignature(const TFlashImage& Image) {
    return IsSignature(std::span<const std::uint8_t>(Image.data() + SIGNATURE_OFFSET, SIGNATURE.size()));
}

bool DirectoryIsConsistent(const TFlashImage& Image) {
    int slot = 0;
    // Each start page must equal page 5 plus the pages of all earlier fragments, and a zero start
    // page ends the run. For example, lengths 528 and 529 at pages 5 and 6 require the third
    // fragment at page 8.
    std::int64_t next = HEADER_PAGES;
    for (; slot < MSG_SLOTS; ++slot) {
        const TMsgEntry e = ReadMsgEntry(Image, slot);
        if (e.StartPage() == 0) break;
        if (e.StartPage() != next) return false;
        next += PagesFor(e.Length());
        // next is the page after this fragment, so a fragment may end exactly on page 4095, which
        // makes next 4096.
        if (next > PAGE_COUNT) return false;
    }
    // Every slot after the run must be all zero. A slot with a length or format but no start page
    // fails the test.
    for (; slot < MSG_SLOTS; ++slot) {
        if (!ReadMsgEntry(Image, slot).IsFree()) return false;
    }
    return true;
}

}  // namespace vorlak
