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
// Open's image lies between inaccessible pages and the decode buffer is a heap block of exactly
// its size, so any access past them faults or is an AddressSanitizer report; so is a read past the
// file's end.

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
// Open's image, which the operations then work on one after the other: what each one changed is
// copied back from the file's image after it.
std::unique_ptr<GuardedImage> g_image;
// The files' images, one per data pattern.
std::array<std::unique_ptr<PatternImage>, 4> g_files;
std::unique_ptr<TFlashImage> g_rawImage;  // a file taken byte for byte, when it is long enough

// A file for Open, and the image Open makes of it when it takes it (null when it cannot).
struct InputFile {
    std::span<const std::uint8_t> bytes;
    const TFlashImage* image = nullptr;
};

// The first byte an operation on the fragment in Slot may change behind the header: a deletion or a
// change moves nothing below the fragment's start page, and nothing below the data area.
std::size_t FirstChangeable(const TFlashImage& Image, int Slot) {
    const int page = std::clamp(ReadMsgEntry(Image, Slot).StartPage(), HEADER_PAGES, PAGE_COUNT);
    return static_cast<std::size_t>(page) * PAGE_SIZE;
}

// The slot behind Slot holds a fragment: a deletion or a change moves the ones from there on.
bool HasNext(const TFlashImage& Image, int Slot) {
    return Slot + 1 < MSG_SLOTS && ReadMsgEntry(Image, Slot + 1).StartPage() != 0;
}

// The file the input describes.
InputFile MakeFile(ByteSource& In, std::uint8_t Ctrl, std::uint8_t Seed) {
    const int shape = Ctrl & 3;
    if (shape == 3) {
        // The fuzzer's own bytes: a block of exactly their size.
        const auto rest = In.Rest();
        if (rest.size() < IMAGE_SIZE) return {rest, nullptr};
        if (!g_rawImage) g_rawImage = std::make_unique<TFlashImage>();
        std::memcpy(g_rawImage->data(), rest.data(), IMAGE_SIZE);
        return {rest, g_rawImage.get()};
    }
    std::size_t length = IMAGE_SIZE;
    if (shape == 2) {
        const std::uint32_t v = In.U24();
        length = (v & 0x800000) ? IMAGE_SIZE + (v & 0xFFFF) : v % IMAGE_SIZE;
    }
    PatternImage& file = *g_files[(Ctrl >> 2) & 3];
    file.Make(Seed, In.Rest());
    if (shape != 0) RestoreSignature(file.Image());
    return {file.File(length), &file.Image()};
}

// Whether the image Open took holds the file's bytes: the header whole and, of the data area, the
// stretch of pages that Pick (a byte of the input) names, so that the inputs between them compare
// every page without each paying for a pass over the whole image, and an input that finds a
// difference finds it again when it runs alone.
bool OpenedAsFile(const TFlashImage& Image, const TFlashImage& File, std::uint8_t Pick) {
    constexpr std::size_t kPagesEach = 128;
    constexpr std::size_t kStretches = (PAGE_COUNT - HEADER_PAGES + kPagesEach - 1) / kPagesEach;
    const std::size_t first = HEADER_PAGES + Pick % kStretches * kPagesEach;
    const std::size_t pages = std::min(kPagesEach, std::size_t{PAGE_COUNT} - first);
    return SameBytes(Image, 0, File, 0, DATA_OFFSET) &&
           SameBytes(Image, first * PAGE_SIZE, File, first * PAGE_SIZE, pages * PAGE_SIZE);
}

// Open's answer for the file, and the image untouched whenever it refuses (as a refusal can be
// foreseen from the file's bytes, the image stays read-only then). The image when taken.
TFlashImage* OpenFile(const InputFile& File, std::uint8_t Pick) {
    const std::span<const std::uint8_t> file = File.bytes;
    const bool signatureThere = file.size() >= SIGNATURE_OFFSET + SIGNATURE.size();
    const bool signatureRight =
        signatureThere && IsSignature(std::span<const std::uint8_t>(file.data() + SIGNATURE_OFFSET, SIGNATURE.size()));
    TFileStatus expected = TFileStatus::Ok;
    if (!signatureThere) {
        expected = TFileStatus::ReadBeyondEnd;
    } else if (!signatureRight) {
        expected = TFileStatus::BadFormat;
    } else if (file.size() < IMAGE_SIZE) {
        expected = TFileStatus::ReadBeyondEnd;
    }

    // Writable only when it is to be taken: a refusal writes nothing.
    TFlashImage& image = g_image->Image();
    if (expected == TFileStatus::Ok) g_image->Open(0, IMAGE_SIZE);
    const TFileResult r = ReadProjectBytes(file, image);
    if (expected == TFileStatus::Ok) {
        FUZZ_CHECK(r.Ok(), static_cast<long>(r.status));
    } else {
        FUZZ_CHECK(r.status == expected, static_cast<long>(r.status));
    }
    if (!r.Ok()) {
        FUZZ_CHECK(r.systemError.empty());  // a read from memory has no system error
        return nullptr;
    }
    FUZZ_CHECK(File.image != nullptr && OpenedAsFile(image, *File.image, Pick));
    g_image->Close(*File.image);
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

// The deletion of Row, checked against Before. The data area below the fragment was read-only, all
// of it where nothing behind moves (as behind a packed directory's last fragment, whose free
// entries follow).
void CheckDeleted(const TFlashImage& Before, const TFlashImage& After, std::uint8_t Row) {
    CheckHeaderKept(Before, After);
    if (!DirectoryIsConsistent(Before)) return;

    // A packed directory: the fragments behind close up and keep their bytes.
    const int count = PackedCount(Before);
    const int d = Row - 1;
    if (d >= count) {
        FUZZ_CHECK(SameBytes(After, 0, Before, 0, DATA_OFFSET), Row);
        return;
    }
    FUZZ_CHECK(DirectoryIsConsistent(After), Row);
    FUZZ_CHECK(PackedCount(After) == count - 1, Row, PackedCount(After));
    for (int j = 0; j < d; ++j) CheckEntryCarried(Before, j, After, j, 0);  // their pages were read-only
    const int shift = -static_cast<int>(PagesFor(ReadMsgEntry(Before, d).Length()));
    for (int j = d + 1; j < count; ++j) CheckFragmentCarried(Before, j, After, j - 1, shift);
}

// Deletes Row from Image, which equals Before, and makes it equal again unless this is the input's
// Last operation. With no fragment behind the row (the last slot's among them) only its entry is
// cleared; otherwise the ones behind move down over it.
void DeleteRow(const TFlashImage& Before, TFlashImage& Image, std::uint8_t Row, bool Last) {
    const std::size_t from = HasNext(Before, Row - 1) ? FirstChangeable(Before, Row - 1) : std::size_t{IMAGE_SIZE};
    g_image->OpenHeader();
    g_image->Open(from, IMAGE_SIZE);
    DeleteMsg(Image, Row);
    CheckDeleted(Before, Image, Row);
    if (!Last) {
        CopyRange(Before, Image, 0, DATA_OFFSET);
        CopyRange(Before, Image, from, IMAGE_SIZE);
    }
    g_image->Close(Before);
}

// Changes Row of Image, which equals Before, to a sound the input's bytes make, and makes it equal
// again unless this is the input's Last operation. A refusal writes nothing; otherwise the header
// and the fragment's pages change, with fragments behind it every page from its start on.
void ChangeRow(const TFlashImage& Before, TFlashImage& Image, std::uint8_t Row, std::uint8_t Ctrl, std::uint8_t Seed,
               bool Last) {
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

    const TImportResult check = CheckImport(Image, request, in);
    const std::size_t from = FirstChangeable(Before, request.slot);
    std::size_t to = IMAGE_SIZE;
    if (!HasNext(Before, request.slot)) {
        const auto stored = static_cast<std::int64_t>(StoredSize(size, request.format, request.width));
        to = std::min<std::size_t>(IMAGE_SIZE, from + static_cast<std::size_t>(RoundedLength(stored)));
    }
    if (check.Ok()) {
        g_image->OpenHeader();
        g_image->Open(from, to);
    }
    const TImportResult result = RunImport(Image, request, in);
    CheckHeaderKept(Before, Image);
    if (!check.Ok()) FUZZ_CHECK(result.outcome == check.outcome, static_cast<long>(result.outcome));
    if (!result.Ok()) {
        // Nothing written: where it could have been, compared here.
        FUZZ_CHECK(SameBytes(Image, 0, Before, 0, DATA_OFFSET) && SameBytes(Image, from, Before, from, to - from), Row,
                   static_cast<long>(result.outcome));
    } else {
        CheckChanged(Before, Image, request, in, size);
        if (!Last) {
            CopyRange(Before, Image, 0, DATA_OFFSET);
            CopyRange(Before, Image, from, to);
        }
    }
    g_image->Close(Before);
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
    g_image = std::make_unique<GuardedImage>();
    for (int pattern = 0; pattern < 4; ++pattern) g_files[pattern] = std::make_unique<PatternImage>(pattern);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ByteSource in(Data, Size);
    const std::uint8_t ctrl = in.U8();
    const std::uint8_t seed = in.U8();
    const InputFile file = MakeFile(in, ctrl, seed);
    TFlashImage* image = OpenFile(file, seed);
    if (image == nullptr) return 0;
    const TFlashImage& before = *file.image;

    const int count = ListedFragmentCount(before);
    const std::vector<std::uint8_t> rows = RowsToVisit(count, seed);
    // What only reads the image (which is read-only from here on, but where an operation may write).
    // Decoding is the costly part (about a second for a full-image fragment here, a millisecond for
    // 8 KiB): rows are played and exported while the stored bytes played stay within 8 KiB. Where a
    // fragment ends at the image's end is the same code for a short one that starts late.
    RebuildList(*image);
    constexpr std::size_t kPlayBudget = std::size_t{8} << 10;
    std::size_t played = 0;
    for (std::uint8_t row : rows) {
        if (row > count) continue;
        const std::size_t stored = StoredBytes(before, ReadMsgEntry(before, row - 1)).size();
        if (played + stored <= kPlayBudget) {
            PlayAndExport(*image, row);
            played += stored;
        }
    }

    // The deletions (always the last slot's too: it only clears the entry), then the changes, each
    // on Open's image. The first row, whose deletion and change each move everything behind it,
    // gets one of the two, as the seed's top bit says (the fuzzer reaches both), and last: nothing
    // needs copying back after it.
    const std::uint8_t first = rows.front();
    for (auto row = rows.begin() + 1; row != rows.end(); ++row) DeleteRow(before, *image, *row, false);
    DeleteRow(before, *image, MSG_SLOTS, false);
    for (auto row = rows.rbegin(); row + 1 != rows.rend(); ++row) ChangeRow(before, *image, *row, ctrl, seed, false);
    if ((seed & 0x80) == 0) {
        DeleteRow(before, *image, first, true);
    } else {
        ChangeRow(before, *image, first, ctrl, seed, true);
    }
    return 0;
}
