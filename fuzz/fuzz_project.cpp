// Project files as Open meets them (read from memory, as Open reads a file's bytes): any bytes at
// all, then, when the file is taken, everything the main window does with the fragments it lists.
//
// Input: byte 0 says how the file is made, byte 1 seeds the data pattern and the row choice, the
// rest is the file's content.
//   bits 0-1 of byte 0: 0 the rest laid over an empty image from offset 0 (directory, free text,
//            descriptions, signature, data); 1 the same with the signature put back; 2 the same
//            with the signature, the file then cut short or made longer by the next 3 bytes;
//            3 the rest is the file, byte for byte
//   bits 2-3: the data area under the overlay (0xFF, zeros, pseudo-random, page numbers)
//   bits 4-7: size of the sound input each row is changed with (0..15 x 300 bytes)
// The image and the decode buffer are heap blocks of exactly their size, so any access past them
// is an AddressSanitizer report.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/FlashImage.h"
#include "editor/core/Fragments.h"
#include "editor/core/Import.h"
#include "editor/core/Project.h"
#include "editor/core/WAVFiles.h"
#include "fuzz/FuzzCommon.h"

using namespace vorlak;
using namespace fuzz;

namespace {

// Allocated once: fresh 2 MB blocks for every input would cost more than the work itself.
std::unique_ptr<TDecodeBuf> g_decode;
std::unique_ptr<TFlashImage> g_sentinel;  // what the image holds before Open
std::unique_ptr<TFlashImage> g_image;     // Open's image
std::unique_ptr<TFlashImage> g_before;    // a copy to check that reading operations change nothing
// The copy a deletion or a change works on. It equals Open's image between the operations: each
// one puts back what it may change (the header and the pages from its fragment's start page on),
// and one whole comparison at the end of the input catches a write anywhere else.
std::unique_ptr<TFlashImage> g_work;
std::vector<std::uint8_t> g_fileBytes;

// The first byte an operation on the fragment in Slot may change behind the header: a deletion or a
// change moves nothing below the fragment's start page, and nothing below the data area.
std::size_t FirstChangeable(const TFlashImage& Image, int Slot) {
    const int page = std::clamp(ReadMsgEntry(Image, Slot).StartPage(), HEADER_PAGES, PAGE_COUNT);
    return static_cast<std::size_t>(page) * PAGE_SIZE;
}

// Header and the bytes from From on of Image, into the work copy.
void PutBack(const TFlashImage& Image, std::size_t From) {
    std::memcpy(g_work->data(), Image.data(), DATA_OFFSET);
    std::memcpy(g_work->data() + From, Image.data() + From, IMAGE_SIZE - From);
}

// The work copy is unchanged in the header and from From on.
bool WorkUnchanged(const TFlashImage& Image, std::size_t From) {
    return std::memcmp(g_work->data(), Image.data(), DATA_OFFSET) == 0 &&
           std::memcmp(g_work->data() + From, Image.data() + From, IMAGE_SIZE - From) == 0;
}

// The file the input describes, into g_fileBytes.
void MakeFile(ByteSource& In, std::uint8_t Ctrl, std::uint8_t Seed) {
    const int shape = Ctrl & 3;
    if (shape == 3) {
        const auto rest = In.Rest();
        g_fileBytes.assign(rest.begin(), rest.end());
        return;
    }
    std::size_t length = IMAGE_SIZE;
    if (shape == 2) {
        const std::uint32_t v = In.U24();
        length = (v & 0x800000) ? IMAGE_SIZE + (v & 0xFFFF) : v % IMAGE_SIZE;
    }
    TFlashImage& image = *g_work;
    FillImage(image, (Ctrl >> 2) & 3, Seed);
    Overlay(image, In.Rest());
    if (shape != 0) RestoreSignature(image);
    g_fileBytes.assign(image.begin(), image.end());
    g_fileBytes.resize(length, 0x5A);
}

// Open's answer for the file, and the image untouched whenever it refuses. The image when taken.
TFlashImage* OpenFile() {
    const std::vector<std::uint8_t>& file = g_fileBytes;
    TFlashImage& image = *g_image;
    image = *g_sentinel;

    const TFileResult r = ReadProjectBytes(file, image);
    const bool signatureThere = file.size() >= SIGNATURE_OFFSET + SIGNATURE.size();
    const bool signatureRight =
        signatureThere && IsSignature(std::span<const std::uint8_t>(file.data() + SIGNATURE_OFFSET, SIGNATURE.size()));
    if (!signatureThere) {
        FUZZ_CHECK(r.status == TFileStatus::ReadBeyondEnd, static_cast<long>(r.status));
    } else if (!signatureRight) {
        FUZZ_CHECK(r.status == TFileStatus::BadFormat, static_cast<long>(r.status));
    } else if (file.size() < IMAGE_SIZE) {
        FUZZ_CHECK(r.status == TFileStatus::ReadBeyondEnd, static_cast<long>(r.status));
    } else {
        FUZZ_CHECK(r.Ok(), static_cast<long>(r.status));
    }
    if (!r.Ok()) {
        FUZZ_CHECK(r.systemError.empty());  // a read from memory has no system error
        FUZZ_CHECK(SameImage(image, *g_sentinel));
        return nullptr;
    }
    FUZZ_CHECK(std::memcmp(image.data(), file.data(), IMAGE_SIZE) == 0);
    return &image;
}

// The list rows the window shows, the status bar's share.
void RebuildList(const TFlashImage& Image) {
    const int count = ListedFragmentCount(Image);
    FUZZ_CHECK(count >= 0 && count <= MSG_SLOTS, count);
    FUZZ_CHECK(ListIsEmpty(Image) == (count == 0), count);
    for (int row = 1; row <= count; ++row) {
        const auto r = static_cast<std::uint8_t>(row);
        const std::string cell = CharsUpToZero(DescriptionField(Image, row - 1));
        FUZZ_CHECK(cell.find('\0') == std::string::npos, row);
        (void)CharsUpToZeroTrimmed(DescriptionField(Image, row - 1));
        (void)MsgFormatText(GetMsgFormat(Image, r));
        FUZZ_CHECK(ReadMsgEntry(Image, row - 1).Length() != 0, row);
    }
    const std::int64_t used = UsedSpace(Image);
    FUZZ_CHECK(used >= 0 && used % PAGE_SIZE == 0, static_cast<long>(used));
    FUZZ_CHECK(UsedPercent(Image) >= 0, UsedPercent(Image));
    FUZZ_CHECK(FragmentFits(Image, 0) == (used <= DATA_SIZE), static_cast<long>(used));
    (void)NewFragmentStartPage(Image);
    (void)DirectoryIsConsistent(Image);
    (void)FreeTextForEdit(Image);
}

// Play and export: the samples the fragment holds, as far as the image reaches.
void PlayAndExport(const TFlashImage& Image, std::uint8_t Row) {
    const TMsgEntry e = ReadMsgEntry(Image, Row - 1);
    const auto stored = StoredBytes(Image, e);
    FUZZ_CHECK(stored.empty() ||
               (stored.data() >= Image.data() && stored.data() + stored.size() <= Image.data() + IMAGE_SIZE));
    const bool adpcm = e.Format() == mfADPCM11025;
    const std::size_t samples = adpcm ? 2 * stored.size() : stored.size();

    const auto playback = PreparePlayback(Image, Row, *g_decode);
    FUZZ_CHECK(playback.has_value() == (e.Length() != 0), Row);
    if (playback) {
        FUZZ_CHECK(playback->samples == static_cast<std::int64_t>(samples), Row);
        FUZZ_CHECK(playback->rate == PlaybackRate(e.Format()), Row);
        FUZZ_CHECK(playback->wav.size() == WAV_HEADER_SIZE + samples, Row);
        const auto header = WavHeaderBytes(static_cast<std::uint32_t>(samples), playback->rate);
        FUZZ_CHECK(std::equal(header.begin(), header.end(), playback->wav.begin()), Row);
        if (!adpcm) FUZZ_CHECK(std::equal(stored.begin(), stored.end(), playback->wav.begin() + WAV_HEADER_SIZE));
    }

    const auto bytes = ExportBytes(Image, Row, *g_decode);
    FUZZ_CHECK(bytes.size() == samples, Row, static_cast<long>(bytes.size()));
    if (playback) {
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), playback->wav.begin() + WAV_HEADER_SIZE), Row);
    } else {
        // Read them all, so that a span pointing past its buffer shows.
        unsigned sum = 0;
        for (std::uint8_t b : bytes) sum += b;
        (void)sum;
    }
    const std::string name = ProposedExportName(Image, Row);
    FUZZ_CHECK(name.find('\0') == std::string::npos, Row);
}

// The deletion of Row on the work copy, checked against Image.
void CheckDeleted(const TFlashImage& Image, const TFlashImage& After, std::uint8_t Row) {
    CheckHeaderKept(Image, After);
    if (!DirectoryIsConsistent(Image)) return;

    // A packed directory: the fragments behind close up and keep their bytes.
    const int count = PackedCount(Image);
    const int d = Row - 1;
    if (d >= count) {
        FUZZ_CHECK(SameImage(After, Image), Row);
        return;
    }
    FUZZ_CHECK(DirectoryIsConsistent(After), Row);
    FUZZ_CHECK(PackedCount(After) == count - 1, Row, PackedCount(After));
    const std::size_t firstPage = static_cast<std::size_t>(ReadMsgEntry(Image, d).StartPage());
    FUZZ_CHECK(SameBytes(Image, DATA_OFFSET, After, DATA_OFFSET, firstPage * PAGE_SIZE - DATA_OFFSET), Row);
    for (int j = 0; j < d; ++j) CheckFragmentCarried(Image, j, After, j, 0);
    const int shift = -static_cast<int>(PagesFor(ReadMsgEntry(Image, d).Length()));
    for (int j = d + 1; j < count; ++j) CheckFragmentCarried(Image, j, After, j - 1, shift);
}

void DeleteRow(const TFlashImage& Image, std::uint8_t Row) {
    // The last slot's deletion only clears its entry.
    const std::size_t from = Row == MSG_SLOTS ? std::size_t{IMAGE_SIZE} : FirstChangeable(Image, Row - 1);
    DeleteMsg(*g_work, Row);
    CheckDeleted(Image, *g_work, Row);
    PutBack(Image, from);
}

void ChangeRow(const TFlashImage& Image, std::uint8_t Row, std::uint8_t Ctrl, std::uint8_t Seed) {
    std::vector<std::uint8_t> content(64);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(Seed + i * 37 + Row);
    const std::uint64_t size = static_cast<std::uint64_t>(Ctrl >> 4) * 300;
    MemorySoundReader in(content, size);

    TImportRequest request;
    request.addMode = false;
    request.slot = Row - 1;
    request.format = static_cast<TMsgFormat>(Row % 3);
    request.width = (Row / 3) % 2 ? TSampleWidth::Bits16 : TSampleWidth::Bits8;
    request.description = "Фрагмент " + std::to_string(Row);

    const std::size_t from = FirstChangeable(Image, request.slot);
    TFlashImage& after = *g_work;
    const TImportResult check = CheckImport(after, request, in);
    const TImportResult result = RunImport(after, request, in);
    CheckHeaderKept(Image, after);
    if (!check.Ok()) FUZZ_CHECK(result.outcome == check.outcome, static_cast<long>(result.outcome));
    if (!result.Ok()) {
        // Nothing written: here up from the fragment, elsewhere seen by the end of the input.
        FUZZ_CHECK(WorkUnchanged(Image, from), Row, static_cast<long>(result.outcome));
        return;
    }
    CheckChanged(Image, after, request, in, size);
    PutBack(Image, from);
}

// The rows worked on: all of a list of one or two; of a longer one (every row costs passes over
// the image) the one the seed picks and the last; and the free row behind the list.
std::vector<std::uint8_t> RowsToVisit(int Count, std::uint8_t Seed) {
    std::vector<std::uint8_t> rows;
    if (Count <= 2) {
        for (int r = 1; r <= Count; ++r) rows.push_back(static_cast<std::uint8_t>(r));
    } else {
        const int picked = 1 + Seed % (Count - 1);
        rows.push_back(static_cast<std::uint8_t>(picked));
        rows.push_back(static_cast<std::uint8_t>(Count));
    }
    if (Count < MSG_SLOTS) rows.push_back(static_cast<std::uint8_t>(Count + 1));
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_decode = std::make_unique<TDecodeBuf>();
    g_sentinel = std::make_unique<TFlashImage>();
    FillImage(*g_sentinel, 3, 0);
    StrToPaddedChars(FreeTextField(*g_sentinel), "before Open");
    g_image = std::make_unique<TFlashImage>();
    g_before = std::make_unique<TFlashImage>();
    g_work = std::make_unique<TFlashImage>();
    g_fileBytes.reserve(IMAGE_SIZE + 0x10000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ByteSource in(Data, Size);
    const std::uint8_t ctrl = in.U8();
    const std::uint8_t seed = in.U8();
    MakeFile(in, ctrl, seed);
    const TFlashImage* image = OpenFile();
    if (image == nullptr) return 0;

    *g_before = *image;
    *g_work = *image;
    RebuildList(*image);
    const int count = ListedFragmentCount(*image);
    // Decoding is the costly part (about a second for a full-image fragment here, a millisecond for
    // 8 KiB): rows are played and exported while the stored bytes played stay within 8 KiB. Where a
    // fragment ends at the image's end is the same code for a short one that starts late.
    constexpr std::size_t kPlayBudget = std::size_t{8} << 10;
    std::size_t played = 0;
    for (std::uint8_t row : RowsToVisit(count, seed)) {
        const std::size_t stored = row <= count ? StoredBytes(*image, ReadMsgEntry(*image, row - 1)).size() : 0;
        if (row <= count && played + stored <= kPlayBudget) {
            PlayAndExport(*image, row);
            played += stored;
        }
        DeleteRow(*image, row);
        ChangeRow(*image, row, ctrl, seed);
    }
    // Always the last slot too: its deletion only clears the entry.
    DeleteRow(*image, MSG_SLOTS);
    FUZZ_CHECK(SameImage(*image, *g_before));
    FUZZ_CHECK(SameImage(*g_work, *image));
    return 0;
}
