// The sound import: any sound bytes, sample width and format, added or changed into any image,
// from an input that may fail or end early.
//
// Input:
//   byte 0   bit 0 change (1) or add (0); bits 1-2 format (taken mod 3); bit 3 16-bit input;
//            bits 4-5 the input: 0 as it says, 1 a read fails, 2 it ends before its size, 3 its
//            size cannot be had; bits 6-7 the image: 0 empty, 1 a packed directory from the
//            bytes that follow, 2 the bytes laid over an empty image, signature kept, 3 the same
//            over pseudo-random data
//   byte 1   the slot a change goes to, minus 8 (so slots outside 0..99 come up too)
//   byte 2   seed of the data area's pattern
//   bytes 3-5  the input's size: the low 16 bits, shifted left by bits 16-18 when bit 23 is set
//              (0 .. 8 MB); a size whose stored bytes fit into the free space but exceed
//              kMaxStored is taken modulo kMaxStored's input size (conversion costs per byte; the
//              import's pages are all alike but the last, and an exact fill needs an image that
//              leaves little free)
//   bytes 6-7  where the input fails or ends, in units of 64 bytes
//   bytes 8-9  how many of the following bytes make the image (overlay or directory)
//   the rest   the sound, repeated up to the input's size

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "editor/core/FlashImage.h"
#include "editor/core/Import.h"
#include "fuzz/FuzzCommon.h"

using namespace vorlak;
using namespace fuzz;

namespace {

// Stored bytes converted at most per input: eight pages.
constexpr std::uint64_t kMaxStored = 8 * PAGE_SIZE;

// Allocated once, for each kind of data area (the page numbers, or pseudo-random data): the image an
// input starts from, and the one the import works on, equal to it but where the last import wrote.
struct Images {
    explicit Images(int Pattern) : start(Pattern) {}
    PatternImage start;
    GuardedImage work;
    std::size_t writtenFrom = 0, writtenTo = 0;  // besides the header
};

Images& ImagesFor(int Kind) {
    static std::unique_ptr<Images> images[2] = {std::make_unique<Images>(3), std::make_unique<Images>(2)};
    return *images[Kind == 3 ? 1 : 0];
}

// The image the input describes, and the work image made equal to it.
const TFlashImage& MakeImage(Images& Pair, int Kind, std::uint8_t Seed, std::span<const std::uint8_t> Bytes) {
    const std::size_t changed = Pair.start.Make(Seed, Kind >= 2 ? Bytes : std::span<const std::uint8_t>());
    TFlashImage& image = Pair.start.Image();
    if (Kind == 1) {
        ByteSource in(Bytes.data(), Bytes.size());
        const int count = in.U8() % (MSG_SLOTS + 1);
        MakePackedDirectory(image, in, count);
    } else if (Kind >= 2) {
        RestoreSignature(image);
    }
    Pair.work.Open(0, changed);
    Pair.work.Open(Pair.writtenFrom, Pair.writtenTo);
    CopyRange(image, Pair.work.Image(), 0, changed);
    CopyRange(image, Pair.work.Image(), Pair.writtenFrom, Pair.writtenTo);
    Pair.work.Close(image);
    Pair.writtenFrom = Pair.writtenTo = 0;
    return image;
}

// The headers of Before and After differ at most in Slot's entry and description.
bool HasEntryAndDescriptionOnlyChanged(const TFlashImage& Before, const TFlashImage& After, int Slot) {
    std::array<std::uint8_t, DATA_OFFSET> header;
    std::memcpy(header.data(), After.data(), DATA_OFFSET);
    const std::size_t entry = static_cast<std::size_t>(Slot) * MSG_ENTRY_SIZE;
    std::memcpy(header.data() + entry, Before.data() + entry, MSG_ENTRY_SIZE);
    const std::size_t desc = static_cast<std::size_t>(DESC_OFFSET) + static_cast<std::size_t>(Slot) * DESC_LEN;
    std::memcpy(header.data() + desc, Before.data() + desc, DESC_LEN);
    return std::memcmp(header.data(), Before.data(), DATA_OFFSET) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    ByteSource in(Data, Size);
    const std::uint8_t ctrl = in.U8();
    const std::uint8_t slot = in.U8();
    const std::uint8_t seed = in.U8();
    const std::uint32_t sizeCode = in.U24();
    const std::uint64_t failAt = std::uint64_t{in.U16()} * 64;
    const std::size_t imageBytes = in.U16();
    const auto imageSpan = in.Take(imageBytes);
    const auto sound = in.Rest();

    std::uint64_t size = std::uint64_t{sizeCode & 0xFFFF} << ((sizeCode & 0x800000) ? (sizeCode >> 16) & 7 : 0);
    const int behaviour = (ctrl >> 4) & 3;
    auto makeReader = [&] {
        MemorySoundReader r(std::vector<std::uint8_t>(sound.begin(), sound.end()), size);
        if (behaviour == 1) r.SetFailAt(failAt);
        if (behaviour == 2) r.SetDelivered(failAt);
        if (behaviour == 3) r.SetSizeFails(true);
        return r;
    };

    Images& images = ImagesFor(ctrl >> 6);
    const TFlashImage* image = &MakeImage(images, ctrl >> 6, seed, imageSpan);
    const int count = ListedFragmentCount(*image);

    TImportRequest request;
    request.addMode = (ctrl & 1) == 0;
    request.slot = request.addMode ? count : static_cast<int>(slot) - 8;
    request.format = static_cast<TMsgFormat>(((ctrl >> 1) & 3) % 3);
    request.width = (ctrl & 8) ? TSampleWidth::Bits16 : TSampleWidth::Bits8;
    request.description = ImportDescription(sound.size() > 3 ? " звук " : "", "/tmp/звук.raw");

    const std::uint64_t storedAsGiven = StoredSize(size, request.format, request.width);
    const std::int64_t freeSpace = DATA_SIZE - UsedSpace(*image);
    if (freeSpace >= 0 && storedAsGiven <= static_cast<std::uint64_t>(freeSpace) && storedAsGiven > kMaxStored) {
        const std::uint64_t inPerStored =
            (request.width == TSampleWidth::Bits16 ? 2 : 1) * (request.format == mfADPCM11025 ? 2 : 1);
        size %= (kMaxStored + 1) * inPerStored;
    }

    MemorySoundReader checkReader = makeReader();
    const TImportResult check = CheckImport(*image, request, checkReader);
    const bool wide = request.width == TSampleWidth::Bits16;
    const bool adpcm = request.format == mfADPCM11025;
    const std::uint64_t stored = StoredSize(size, request.format, request.width);
    const std::uint64_t needed = stored * (wide ? 2 : 1) * (adpcm ? 2 : 1);
    // Where the import may write: nowhere when it is to fail (a refusal, or an input that fails or
    // ends before the stored size is read); otherwise the header and its own pages, in a change
    // with fragments behind every page from its start on. The rest of the work image is read-only.
    const bool fails = !check.Ok() || ((behaviour == 1 || behaviour == 2) && failAt < needed);
    std::size_t from = IMAGE_SIZE, to = IMAGE_SIZE;
    if (!fails) {
        from = static_cast<std::size_t>(request.addMode ? NewFragmentStartPage(*image)
                                                        : ReadMsgEntry(*image, request.slot).StartPage()) *
               PAGE_SIZE;
        const bool moves =
            !request.addMode && request.slot + 1 < MSG_SLOTS && ReadMsgEntry(*image, request.slot + 1).StartPage() != 0;
        if (!moves) to = std::min<std::size_t>(IMAGE_SIZE, from + RoundedLength(static_cast<std::int64_t>(stored)));
        images.work.OpenHeader();
        images.work.Open(from, to);
        images.writtenFrom = from;
        images.writtenTo = to;
    }
    TFlashImage* after = &images.work.Image();
    MemorySoundReader reader = makeReader();
    const TImportResult result = RunImport(*after, request, reader);
    images.work.Close(*image);

    CheckHeaderKept(*image, *after);
    if (!check.Ok()) FUZZ_CHECK(result.outcome == check.outcome, static_cast<long>(result.outcome));
    if (behaviour == 3) FUZZ_CHECK(result.outcome == TImportOutcome::FileError, static_cast<long>(result.outcome));
    if (!result.Ok()) {
        // All or nothing: where it could have written, compared here.
        FUZZ_CHECK(SameBytes(*after, 0, *image, 0, DATA_OFFSET) && SameBytes(*after, from, *image, from, to - from),
                   static_cast<long>(result.outcome));
        // A file error says how the read failed; every other refusal carries nothing more.
        const TFileStatus file = result.file.status;
        if (result.outcome == TImportOutcome::FileError) {
            FUZZ_CHECK(file == TFileStatus::IoError || file == TFileStatus::ReadBeyondEnd, static_cast<long>(file));
        } else {
            FUZZ_CHECK(file == TFileStatus::Ok, static_cast<long>(file));
        }
        return 0;
    }
    FUZZ_CHECK(result.file.Ok());

    if (behaviour == 1) FUZZ_CHECK(failAt >= needed, static_cast<long>(failAt), static_cast<long>(needed));
    if (behaviour == 2) FUZZ_CHECK(failAt >= needed, static_cast<long>(failAt), static_cast<long>(needed));
    FUZZ_CHECK(static_cast<std::int64_t>(stored) <= DATA_SIZE - UsedSpace(*image), static_cast<long>(stored));

    if (!request.addMode) {
        CheckChanged(*image, *after, request, reader, size);
        return 0;
    }

    // An add writes its entry, its description and its own pages behind the used space, nothing
    // else.
    const int start = NewFragmentStartPage(*image);
    const TMsgEntry e = ReadMsgEntry(*after, request.slot);
    FUZZ_CHECK(e.StartPage() == start && e.Length() == stored && e.Format() == request.format, e.StartPage(),
               static_cast<long>(e.Length()));
    FUZZ_CHECK(HasDescription(*after, request.slot, request.description), request.slot);
    const auto expected = ExpectedStored(reader, stored, adpcm, wide);
    const std::size_t at = static_cast<std::size_t>(start) * PAGE_SIZE;
    const std::size_t end = at + static_cast<std::size_t>(RoundedLength(static_cast<std::int64_t>(stored)));
    FUZZ_CHECK(at >= DATA_OFFSET && end <= IMAGE_SIZE, start, static_cast<long>(end));
    FUZZ_CHECK(std::equal(expected.begin(), expected.end(), after->begin() + static_cast<std::ptrdiff_t>(at)));
    FUZZ_CHECK(FirstNonZero(after->data(), at + stored, end) == end);

    // The rest of the header as it was; every page outside the fragment's was read-only.
    FUZZ_CHECK(HasEntryAndDescriptionOnlyChanged(*image, *after, request.slot));
    return 0;
}
