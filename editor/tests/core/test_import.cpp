/*
 * Tests importing raw sound files into the image, either adding a fragment behind all used pages
 * or changing an existing fragment, in which case the fragments behind it move by the difference
 * in pages. A SoundReader gives the size first and the bytes afterwards. CheckImport decides from
 * the size alone, before any read, whether the request fits and the layout allows it, and
 * RunImport converts and writes. Reference converts a whole input in one go so the block-wise
 * import can be checked byte for byte, and pattern pages show where each moved page came from. A
 * refused or failing import must leave the image exactly as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/core/ADPCM.h"
#include "editor/core/FlashImage.h"
#include "editor/core/Import.h"
#include "editor/core/WorkImage.h"
#include "editor/tests/TestImage.h"

using namespace vorlak;
using vorlak::testing::EmptyImage;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An input held in memory that can report a larger size than it holds and fail at a given offset.
class MemoryReader : public SoundReader {
  public:
    explicit MemoryReader(Bytes Data) : data_(std::move(Data)) {}

    // When set, GetSize reports this value instead of the held size, which models a file that
    // holds less than it claims.
    std::optional<std::uint64_t> reportedSize;
    std::optional<std::size_t> failAt;  // a read that would reach beyond this offset fails
    bool failSize = false;
    // Counts every Read call, failed ones included, so tests can require that no read, or more
    // than one, took place.
    int reads = 0;

    bool GetSize(std::uint64_t& Size, std::string& Error) override {
        if (failSize) {
            Error = "Input/output error";
            return false;
        }
        Size = reportedSize ? *reportedSize : data_.size();
        return true;
    }
    bool Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) override {
        ++reads;
        // Fails as soon as a read could reach past failAt, even if the data would end before that
        // offset. Otherwise it gives what is left, up to Count, and a read at the end gives Got 0.
        if (failAt && pos_ + Count > *failAt) {
            Error = "Input/output error";
            return false;
        }
        Got = std::min(Count, data_.size() - pos_);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), Got, Buf);
        pos_ += Got;
        return true;
    }

  private:
    Bytes data_;
    std::size_t pos_ = 0;
};

// Deterministic noise.
Bytes Noise(std::size_t Size, std::uint32_t Seed = 1) {
    // Each step is a linear congruential update, and the byte taken is bits 16..23 of the state.
    // Equal sizes and seeds therefore give equal bytes, which lets a test rebuild an input.
    Bytes out(Size);
    for (auto& b : out) {
        Seed = Seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(Seed >> 16);
    }
    return out;
}

// A byte unique to each data page: its first two bytes are the page number.
std::uint8_t PatternByte(int Page, int I) {
    // Bytes 0 and 1 are the page number, low byte first, so no two data pages hold the same bytes.
    if (I < 2) return static_cast<std::uint8_t>(Page >> (8 * I));
    return static_cast<std::uint8_t>(Page * 31 + I * 7);
}

void FillPattern(TFlashImage& Image) {
    for (int p = HEADER_PAGES; p < PAGE_COUNT; ++p)
        for (int i = 0; i < PAGE_SIZE; ++i) Image[p * PAGE_SIZE + i] = PatternByte(p, i);
}

// True when Page holds exactly the pattern made for PatternPage, that is, when its bytes came from
// that page.
bool PageHoldsPattern(const TFlashImage& Image, int Page, int PatternPage) {
    for (int i = 0; i < PAGE_SIZE; ++i)
        if (Image[Page * PAGE_SIZE + i] != PatternByte(PatternPage, i)) return false;
    return true;
}

Bytes Slice(const TFlashImage& Image, std::size_t Offset, std::size_t Size) {
    return Bytes(Image.begin() + static_cast<std::ptrdiff_t>(Offset),
                 Image.begin() + static_cast<std::ptrdiff_t>(Offset + Size));
}

// A slot's entry is the MSG_ENTRY_SIZE bytes at Slot * MSG_ENTRY_SIZE from the start of the image.
Bytes EntryBytes(const TFlashImage& Image, int Slot) { return Slice(Image, Slot * MSG_ENTRY_SIZE, MSG_ENTRY_SIZE); }

// The stored bytes of a whole input converted in one go, as a reference for the block-wise import.
Bytes Reference(const Bytes& In, TMsgFormat Format, TSampleWidth Width) {
    // 8-bit PCM is stored as is. 16-bit PCM keeps the high byte of each little-endian sample with
    // the sign bit flipped, so 0x1234 gives 0x92. For ADPCM, 8-bit samples are first widened as
    // (b-128)*256, and each pair is encoded with the first sample in the high nibble. An odd last
    // byte or a lone last sample is dropped.
    const bool wide = Width == TSampleWidth::Bits16;
    if (Format != mfADPCM11025) {
        if (!wide) return In;
        Bytes out;
        for (std::size_t i = 0; i + 1 < In.size(); i += 2) out.push_back(static_cast<std::uint8_t>(In[i + 1] ^ 0x80));
        return out;
    }
    std::vector<std::int16_t> samples;
    if (wide) {
        for (std::size_t i = 0; i + 1 < In.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(In[i] | (In[i + 1] << 8)));
    } else {
        for (auto b : In) samples.push_back(static_cast<std::int16_t>((b - 128) * 256));
    }
    // One coder encodes every pair, so its state runs through the whole input.
    TADPCMCoder coder;
    Bytes out;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const int hi = coder.Encode(samples[i]);
        const int lo = coder.Encode(samples[i + 1]);
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

TImportRequest Request(bool AddMode, int Slot, TMsgFormat Format, TSampleWidth Width, std::string Desc = "voice") {
    TImportRequest r;
    r.addMode = AddMode;
    r.slot = Slot;
    r.format = Format;
    r.width = Width;
    r.description = std::move(Desc);
    return r;
}

// Expects the fragment's pages to hold Data from StartPage on, then zeros up to the end of its last page.
void ExpectFragmentData(const TFlashImage& Image, int StartPage, const Bytes& Data) {
    const std::size_t from = static_cast<std::size_t>(StartPage) * PAGE_SIZE;
    // The fragment's last page is filled up, so the check covers up to the next multiple of 528
    // bytes.
    const std::size_t rounded = static_cast<std::size_t>(RoundedLength(static_cast<std::int64_t>(Data.size())));
    EXPECT_EQ(Slice(Image, from, Data.size()), Data);
    EXPECT_EQ(Slice(Image, from + Data.size(), rounded - Data.size()), Bytes(rounded - Data.size(), 0x00));
}

}  // namespace

// ---- The conversion table ----

struct ConversionCase {
    const char* name;
    TMsgFormat format;
    TSampleWidth width;
    Bytes input;
    Bytes stored;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, StoresTheTableBytesAtPageFive) {
    const auto& c = GetParam();
    auto image = EmptyImage();
    MemoryReader in(c.input);
    const TImportResult r = RunImport(*image, Request(true, 0, c.format, c.width), in);
    ASSERT_TRUE(r.Ok()) << static_cast<int>(r.outcome);

    const TMsgEntry e = ReadMsgEntry(*image, 0);
    EXPECT_EQ(e.StartPage(), 5);
    EXPECT_EQ(e.Format(), c.format);
    EXPECT_EQ(e.Length(), c.stored.size());
    ExpectFragmentData(*image, 5, c.stored);
    // Every case stores less than one page, so from page 6 on the data area must still be 0xFF.
    EXPECT_TRUE(std::all_of(image->begin() + 6 * PAGE_SIZE, image->end(), [](auto b) { return b == 0xFF; }));
}

// The ADPCM cases feed 1000 and -1000, either as 16-bit samples or as 8-bit samples that widen to
// 1024 and -1024, and both store the same one byte. Trailing bytes or samples that make no whole
// pair are dropped rather than padded.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    ::testing::Values(
        ConversionCase{
            "Pcm8Unchanged", mfPCM22050, TSampleWidth::Bits8, {0x00, 0x7F, 0x80, 0xFF}, {0x00, 0x7F, 0x80, 0xFF}},
        ConversionCase{"Pcm16HighByteSignInverted",
                       mfPCM11025,
                       TSampleWidth::Bits16,
                       {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F},
                       {0x92, 0x7F, 0x00, 0xFF}},
        ConversionCase{"Pcm16OddLastByteIgnored", mfPCM22050, TSampleWidth::Bits16, {0x34, 0x12, 0x99}, {0x92}},
        ConversionCase{"Adpcm16FirstPair", mfADPCM11025, TSampleWidth::Bits16, {0xE8, 0x03, 0x18, 0xFC}, {0x7F}},
        ConversionCase{"Adpcm8FirstPair", mfADPCM11025, TSampleWidth::Bits8, {0x84, 0x7C}, {0x7F}},
        ConversionCase{"Adpcm8LoneSampleIgnored", mfADPCM11025, TSampleWidth::Bits8, {0x84, 0x7C, 0x84}, {0x7F}},
        ConversionCase{"Adpcm16LoneSampleIgnored",
                       mfADPCM11025,
                       TSampleWidth::Bits16,
                       {0xE8, 0x03, 0x18, 0xFC, 0xE8, 0x03, 0x18},
                       {0x7F}}),
    [](const auto& Info) { return std::string(Info.param.name); });

TEST(Import, Pcm8ThousandBytesFillTwoPagesAndZeroTheRest) {
    auto image = EmptyImage();
    // 1000 bytes fill page 5 and 472 bytes of page 6. The 56 bytes up to 1056 are zeroed, and page
    // 7 keeps its 0xFF.
    const Bytes input = Noise(1000);
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(true, 0, mfPCM22050, TSampleWidth::Bits8), in).Ok());
    EXPECT_EQ(ReadMsgEntry(*image, 0).Length(), 1000u);
    EXPECT_EQ(Slice(*image, 5 * PAGE_SIZE, 1000), input);
    EXPECT_EQ(Slice(*image, 5 * PAGE_SIZE + 1000, 56), Bytes(56, 0x00));
    EXPECT_EQ((*image)[7 * PAGE_SIZE], 0xFF);
}

struct OddSixteenCase {
    TMsgFormat format;
    std::uint32_t length;
};

class SixteenBitOddFile : public ::testing::TestWithParam<OddSixteenCase> {};

TEST_P(SixteenBitOddFile, IgnoresTheLastByte) {
    auto image = EmptyImage();
    // 1057 bytes hold 528 whole 16-bit samples. They store as 528 PCM bytes, exactly one page, or
    // as 264 ADPCM bytes.
    const Bytes input = Noise(1057, 7);
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(true, 0, GetParam().format, TSampleWidth::Bits16), in).Ok());
    EXPECT_EQ(ReadMsgEntry(*image, 0).Length(), GetParam().length);
    ExpectFragmentData(*image, 5, Reference(input, GetParam().format, TSampleWidth::Bits16));
    EXPECT_EQ((*image)[6 * PAGE_SIZE], 0xFF);  // one page only
}

INSTANTIATE_TEST_SUITE_P(Formats, SixteenBitOddFile,
                         ::testing::Values(OddSixteenCase{mfPCM22050, 528}, OddSixteenCase{mfADPCM11025, 264}));

TEST(Import, AdpcmStateRunsOnAcrossPages) {
    auto image = EmptyImage();
    // 3268 8-bit samples make 1634 ADPCM bytes, which span four pages. The reference encodes them
    // with one coder, so the import matches it only if it carries the coder state across page
    // boundaries.
    const Bytes input = Noise(3 * 1056 + 100, 3);
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(true, 0, mfADPCM11025, TSampleWidth::Bits8), in).Ok());
    const Bytes want = Reference(input, mfADPCM11025, TSampleWidth::Bits8);
    ASSERT_EQ(want.size(), 3u * 528 + 50);
    EXPECT_EQ(ReadMsgEntry(*image, 0).Length(), want.size());
    ExpectFragmentData(*image, 5, want);
}

TEST(Import, AddPlacesBehindAllUsedPagesAndWritesEntryAndDescription) {
    auto image = EmptyImage();
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, 10000));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(24, mfADPCM11025, 74565));
    MemoryReader in(Noise(600));
    ASSERT_TRUE(RunImport(*image, Request(true, 2, mfPCM11025, TSampleWidth::Bits8, "Звонок"), in).Ok());
    // 161 pages are used, so the new fragment starts at page 5 + 161 = 166 = 0xA6. Code 1 sets bit
    // 14, giving PageFmt 0x40A6, and 600 = 0x000258.
    EXPECT_EQ(EntryBytes(*image, 2), (Bytes{0xA6, 0x40, 0x00, 0x58, 0x02}));  // page 166, code 1, 600 bytes
    EXPECT_EQ(CharsToTrimmedStr(DescriptionField(*image, 2)), "Звонок");
    EXPECT_EQ(DescriptionField(*image, 2)[0], 0xC7);  // Windows-1251 'З'
}

// An empty file in add mode still gets an entry at the next page with length 0. No data page is
// written, and the reader is never asked for bytes.
TEST(Import, EmptyFileInAddModeFillsOnlyTheEntry) {
    auto image = EmptyImage();
    auto before = std::make_unique<TFlashImage>(*image);
    MemoryReader in(Bytes{});
    ASSERT_TRUE(RunImport(*image, Request(true, 0, mfPCM22050, TSampleWidth::Bits8, "x"), in).Ok());
    EXPECT_EQ(EntryBytes(*image, 0), (Bytes{0x05, 0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Slice(*image, DATA_OFFSET, DATA_SIZE), Slice(*before, DATA_OFFSET, DATA_SIZE));
    EXPECT_EQ(in.reads, 0);
}

// ---- Fit test ----

struct FitCase {
    TMsgFormat format;
    TSampleWidth width;
    std::size_t fileSize;
    bool fits;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, ExactFitFillsToTheLastPageOneMoreByteIsRefused) {
    const auto& c = GetParam();
    auto image = EmptyImage();
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, DATA_SIZE - 2 * PAGE_SIZE));  // 2 pages free
    auto before = std::make_unique<TFlashImage>(*image);
    MemoryReader in(Noise(c.fileSize));
    const auto req = Request(true, 1, c.format, c.width);
    // The check judges from the size alone, so the reader is still untouched when it returns and
    // RunImport reads from the start.
    const TImportResult check = CheckImport(*image, req, in);
    EXPECT_EQ(in.reads, 0);
    const TImportResult r = RunImport(*image, req, in);
    if (c.fits) {
        ASSERT_TRUE(check.Ok());
        ASSERT_TRUE(r.Ok()) << static_cast<int>(r.outcome);
        EXPECT_EQ(ReadMsgEntry(*image, 1).StartPage(), 4094);
        EXPECT_EQ(ReadMsgEntry(*image, 1).Length(), 1056u);
        const Bytes want = Reference(Noise(c.fileSize), c.format, c.width);
        // Page 4095, the last one, must hold stored bytes 528..1055.
        EXPECT_EQ(Slice(*image, 4095 * PAGE_SIZE, PAGE_SIZE), Bytes(want.begin() + PAGE_SIZE, want.begin() + 1056));
    } else {
        for (const auto& res : {check, r}) {
            EXPECT_EQ(res.outcome, TImportOutcome::TooLarge);
        }
        EXPECT_EQ(*image, *before);
    }
}

// Each case is measured against the 1056 free bytes. In 8-bit PCM, 1056 bytes fit and 1057 do not.
// 16-bit ADPCM stores a quarter: 4224 → 1056 fits and 4228 → 1057 does not, while 4227 loses its
// odd byte and then its lone sample and stores 1056 again.
INSTANTIATE_TEST_SUITE_P(Sizes, FitTest,
                         ::testing::Values(FitCase{mfPCM22050, TSampleWidth::Bits8, 1056, true},
                                           FitCase{mfPCM22050, TSampleWidth::Bits8, 1057, false},
                                           FitCase{mfADPCM11025, TSampleWidth::Bits16, 4224, true},
                                           FitCase{mfADPCM11025, TSampleWidth::Bits16, 4228, false},
                                           FitCase{mfADPCM11025, TSampleWidth::Bits16, 4227, true}));

TEST(Import, NegativeFreeSpaceRefusesEvenAnEmptyFile) {
    auto image = EmptyImage();
    // 0xFFFFFF bytes are more than the data area, so the free space is below zero and a zero-byte
    // file is refused as well.
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, 0xFFFFFF));
    MemoryReader in(Bytes{});
    EXPECT_EQ(CheckImport(*image, Request(true, 1, mfPCM22050, TSampleWidth::Bits8), in).outcome,
              TImportOutcome::TooLarge);
}

TEST(Import, HugeFileNeverFits) {
    auto image = EmptyImage();
    MemoryReader in(Bytes{});
    // 2^33 bytes still store as 2^31 bytes with 16-bit ADPCM, far beyond the image, so the check
    // must answer TooLarge.
    in.reportedSize = std::uint64_t{1} << 33;
    EXPECT_EQ(CheckImport(*image, Request(true, 0, mfADPCM11025, TSampleWidth::Bits16), in).outcome,
              TImportOutcome::TooLarge);
}

TEST(StoredSize, HalvedForSixteenBitAndAgainForAdpcm) {
    // Each halving rounds down: 1003 16-bit bytes are 501 samples, and 501 samples make 250 ADPCM
    // bytes.
    EXPECT_EQ(StoredSize(1003, mfPCM22050, TSampleWidth::Bits8), 1003u);
    EXPECT_EQ(StoredSize(1003, mfPCM11025, TSampleWidth::Bits16), 501u);
    EXPECT_EQ(StoredSize(1003, mfADPCM11025, TSampleWidth::Bits8), 501u);
    EXPECT_EQ(StoredSize(1003, mfADPCM11025, TSampleWidth::Bits16), 250u);
}

// ---- Change with a new sound file on the worked example ----

namespace {

// Slot 0: page 5, 10,000 bytes PCM 22050; slot 1: page 24, 74,565 bytes ADPCM (142 pages). Every data
// page carries its own pattern.
std::unique_ptr<TFlashImage> WorkedExample() {
    auto image = EmptyImage();
    FillPattern(*image);
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, 10000));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(24, mfADPCM11025, 74565));
    StrToPaddedChars(DescriptionField(*image, 0), "first");
    StrToPaddedChars(DescriptionField(*image, 1), "second");
    return image;
}

}  // namespace

struct ChangeCase {
    const char* name;
    std::size_t fileSize;
    TMsgFormat format;
    TSampleWidth width;
    Bytes entry0;
    int delta;
    int nextAdd;
};

class ChangeWorkedExample : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeWorkedExample, MovesTheFollowingFragmentByteForByte) {
    const auto& c = GetParam();
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    const Bytes input = Noise(c.fileSize, 11);
    MemoryReader in(input);
    // Slot 0 is changed with the description "  new one ". It is stored as given, padded to 21
    // bytes.
    const TImportResult r = RunImport(*image, Request(false, 0, c.format, c.width, "  new one "), in);
    ASSERT_TRUE(r.Ok()) << static_cast<int>(r.outcome);

    // Header: slot 0's entry and description new, slot 1's start page moved, all else as before.
    auto wantHeader = Slice(*before, 0, DATA_OFFSET);
    std::copy(c.entry0.begin(), c.entry0.end(), wantHeader.begin());
    // Delta is slot 0's old page count minus its new one, so slot 1's start page becomes 24 -
    // Delta.
    const int slot1 = 24 - c.delta;
    wantHeader[5] = static_cast<std::uint8_t>(slot1);  // start page < 256, format code 0
    const std::string desc = "  new one            ";
    std::copy(desc.begin(), desc.end(), wantHeader.begin() + DESC_OFFSET);
    EXPECT_EQ(Slice(*image, 0, DATA_OFFSET), wantHeader);
    // The next add goes behind 5 + the new page count of slot 0 + slot 1's 142 pages.
    EXPECT_EQ(NewFragmentStartPage(*image), c.nextAdd);

    // Slot 0's pages: the new data, its last page filled up with zeros.
    const Bytes data = Reference(input, c.format, c.width);
    ASSERT_EQ(ReadMsgEntry(*image, 0).Length(), data.size());
    ExpectFragmentData(*image, 5, data);

    // Everything from page 24 on moved by Delta; pages the move does not reach keep their bytes.
    for (int p = slot1; p < PAGE_COUNT; ++p) {
        // Page p must hold what page p + Delta held. In a move down, the top Delta pages have no
        // source and keep their own pattern.
        const int from = p + c.delta;
        if (from < PAGE_COUNT) {
            ASSERT_TRUE(PageHoldsPattern(*image, p, from)) << "page " << p;
        } else {
            ASSERT_TRUE(PageHoldsPattern(*image, p, p)) << "page " << p;  // top pages of a move down
        }
    }
}

// The worked numbers for each case. 20000 bytes need 38 pages against 19, so Delta is -19, slot 1
// moves to 43 and the next add is 5+38+142 = 185. 10000 8-bit bytes make 5000 ADPCM bytes, or 10
// pages, so Delta is 9 and the next add 157. 2000 16-bit bytes make 1000 bytes, or 2 pages, so
// Delta is 17 and the next add 149.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangeWorkedExample,
    ::testing::Values(
        ChangeCase{"Pcm8Grows", 20000, mfPCM22050, TSampleWidth::Bits8, {0x05, 0x80, 0x00, 0x20, 0x4E}, -19, 185},
        ChangeCase{"Adpcm8Shrinks", 10000, mfADPCM11025, TSampleWidth::Bits8, {0x05, 0x00, 0x00, 0x88, 0x13}, 9, 157},
        ChangeCase{"Pcm16Shrinks", 2000, mfPCM11025, TSampleWidth::Bits16, {0x05, 0x40, 0x00, 0xE8, 0x03}, 17, 149}),
    [](const auto& Info) { return std::string(Info.param.name); });

TEST(Change, SamePageCountMovesNothing) {
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    const Bytes input = Noise(9600, 5);  // 19 pages like the old 10,000 bytes
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(false, 0, mfPCM22050, TSampleWidth::Bits8), in).Ok());
    // Equal page counts give Delta 0, so slot 1's entry and every page from 24 on stay as they
    // were.
    EXPECT_EQ(EntryBytes(*image, 1), EntryBytes(*before, 1));
    EXPECT_EQ(Slice(*image, 24 * PAGE_SIZE, IMAGE_SIZE - 24 * PAGE_SIZE),
              Slice(*before, 24 * PAGE_SIZE, IMAGE_SIZE - 24 * PAGE_SIZE));
    ExpectFragmentData(*image, 5, input);
}

// Slot 1 is the last fragment, so its 200 new pages may cover the free pages up to 223. Page 224
// is not reached.
TEST(Change, LastFragmentMayReachIntoFreePages) {
    auto image = WorkedExample();
    const Bytes input = Noise(200 * PAGE_SIZE, 9);
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(false, 1, mfPCM22050, TSampleWidth::Bits8), in).Ok());
    EXPECT_EQ(EntryBytes(*image, 0), (Bytes{0x05, 0x80, 0x00, 0x10, 0x27}));
    EXPECT_EQ(ReadMsgEntry(*image, 1).StartPage(), 24);
    ExpectFragmentData(*image, 24, input);
    EXPECT_TRUE(PageHoldsPattern(*image, 224, 224));
}

// Slot 1 at page 100 leaves a gap behind slot 0. After slot 0 grows to 2 pages, slot 1 is placed
// right behind it at page 7 and carries its data from page 100 with it, which closes the gap.
TEST(Change, FragmentBehindAGapMovesWithIt) {
    auto image = EmptyImage();
    FillPattern(*image);
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, 528));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(100, mfPCM22050, 528));
    MemoryReader in(Noise(1056));
    ASSERT_TRUE(RunImport(*image, Request(false, 0, mfPCM22050, TSampleWidth::Bits8), in).Ok());
    EXPECT_EQ(ReadMsgEntry(*image, 1).StartPage(), 7);
    EXPECT_TRUE(PageHoldsPattern(*image, 7, 100));
}

struct EmptyChangeCase {
    TMsgFormat format;
    TSampleWidth width;
    std::size_t fileSize;
};

class EmptyChange : public ::testing::TestWithParam<EmptyChangeCase> {};

TEST_P(EmptyChange, IsRefusedAndChangesNothing) {
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    MemoryReader in(Noise(GetParam().fileSize));
    const auto req = Request(false, 0, GetParam().format, GetParam().width);
    for (const auto& r : {CheckImport(*image, req, in), RunImport(*image, req, in)}) {
        EXPECT_EQ(r.outcome, TImportOutcome::NoSoundData);
    }
    EXPECT_EQ(*image, *before);
}

// None of these inputs stores a byte. One byte is not a 16-bit sample, and one 8-bit or 16-bit
// sample makes no ADPCM pair, so a change that would leave the fragment empty is refused.
INSTANTIATE_TEST_SUITE_P(Inputs, EmptyChange,
                         ::testing::Values(EmptyChangeCase{mfPCM22050, TSampleWidth::Bits8, 0},
                                           EmptyChangeCase{mfPCM22050, TSampleWidth::Bits16, 1},
                                           EmptyChangeCase{mfADPCM11025, TSampleWidth::Bits8, 1},
                                           EmptyChangeCase{mfADPCM11025, TSampleWidth::Bits16, 3}));

// ---- Directories made elsewhere that a change must not follow ----

struct LayoutCase {
    const char* name;
    std::vector<TMsgEntry> slots;
    std::size_t fileSize;  // 8-bit PCM input for slot 0
};

class BadLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BadLayout, ChangeIsRefusedAndNothingIsWritten) {
    auto image = EmptyImage();
    FillPattern(*image);
    for (std::size_t j = 0; j < GetParam().slots.size(); ++j)
        WriteMsgEntry(*image, static_cast<int>(j), GetParam().slots[j]);
    auto before = std::make_unique<TFlashImage>(*image);
    MemoryReader in(Noise(GetParam().fileSize));
    const auto req = Request(false, 0, mfPCM22050, TSampleWidth::Bits8);
    // For each layout, both the check and the run must refuse before any byte is read.
    for (const auto& r : {CheckImport(*image, req, in), RunImport(*image, req, in)}) {
        EXPECT_EQ(r.outcome, TImportOutcome::BadLayout);
    }
    EXPECT_EQ(*image, *before);
    EXPECT_EQ(in.reads, 0);
}

// The cases without a comment cover a start page inside the header pages, a next slot that starts
// below the changed fragment, and a next slot beyond the last page.
INSTANTIATE_TEST_SUITE_P(
    Directories, BadLayout,
    ::testing::Values(
        // The fit test passes, but 100 pages from page 4000 would pass page 4095.
        LayoutCase{"GapLeavesFragmentHigh", {TMsgEntry::Make(4000, 2, 528)}, 100 * PAGE_SIZE},
        LayoutCase{"StartPageInHeader", {TMsgEntry::Make(3, 2, 528)}, 528},
        LayoutCase{"NextSlotStartsBelow", {TMsgEntry::Make(20, 2, 528), TMsgEntry::Make(5, 2, 528)}, 528},
        LayoutCase{"NextSlotBeyondImage", {TMsgEntry::Make(5, 2, 528), TMsgEntry::Make(5000, 2, 528)}, 528},
        // Moving up by 9 pages would push the fragment at page 4095 off the top.
        LayoutCase{"FollowingFragmentPushedOffTop",
                   {TMsgEntry::Make(5, 2, 528), TMsgEntry::Make(6, 2, 528), TMsgEntry::Make(4095, 2, 528)},
                   10 * PAGE_SIZE},
        // Slot 2 lies below the pages that move, so its start page would move without its data.
        LayoutCase{"LaterSlotBelowTheMovedPages",
                   {TMsgEntry::Make(5, 2, 528), TMsgEntry::Make(10, 2, 528), TMsgEntry::Make(7, 2, 528)},
                   2 * PAGE_SIZE},
        // Slot 2 is not behind a used slot 1, so it is not moved, yet the new data would cover it.
        LayoutCase{"UnlistedFragmentUnderNewData",
                   {TMsgEntry::Make(5, 2, 528), TMsgEntry{}, TMsgEntry::Make(6, 2, 528)},
                   2 * PAGE_SIZE},
        // Slot 1 holds no data but a start page; an image with nothing used still lets 4091 pages
        // fit, yet the move up from page 10 would be skipped.
        LayoutCase{"MoveSkippedByBounds", {TMsgEntry::Make(5, 2, 0), TMsgEntry::Make(10, 2, 0)}, DATA_SIZE}),
    [](const auto& Info) { return std::string(Info.param.name); });

// ---- All or nothing ----

struct FailureCase {
    const char* name;
    bool addMode;
    bool shortFile;  // the file holds less than its size said
    TFileStatus status;
    const char* systemError;
};

class FailingRead : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailingRead, LeavesTheImageAsItWas) {
    const auto& c = GetParam();
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    // The short file holds 1500 bytes but reports 20000. The other holds 20000 and fails on the
    // read that would pass byte 1600. Either way, pages are converted before the error, yet the
    // image must be as before, so converted pages must not reach it before the whole input is
    // read.
    MemoryReader in(Noise(c.shortFile ? 1500 : 20000));
    if (c.shortFile) {
        in.reportedSize = 20000;
    } else {
        in.failAt = 1600;
    }
    const TImportResult r =
        RunImport(*image, Request(c.addMode, c.addMode ? 2 : 0, mfPCM22050, TSampleWidth::Bits8), in);
    EXPECT_EQ(r.outcome, TImportOutcome::FileError);
    EXPECT_EQ(r.file.status, c.status);
    EXPECT_EQ(r.file.systemError, c.systemError);
    EXPECT_GT(in.reads, 1);  // pages were converted before the failure
    EXPECT_EQ(*image, *before);
}

// A short file gives ReadBeyondEnd with an empty system error, and a failing read gives IoError
// with the reader's message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRead,
    ::testing::Values(FailureCase{"AddReadError", true, false, TFileStatus::IoError, "Input/output error"},
                      FailureCase{"ChangeReadError", false, false, TFileStatus::IoError, "Input/output error"},
                      FailureCase{"AddFileEndsEarly", true, true, TFileStatus::ReadBeyondEnd, ""},
                      FailureCase{"ChangeFileEndsEarly", false, true, TFileStatus::ReadBeyondEnd, ""}),
    [](const auto& Info) { return std::string(Info.param.name); });

// The first import converts a whole data area of noise, which can remain in a work block that a
// later import reuses. The second import must produce exactly the expected image, with slot 2's
// two pages holding its 1000 bytes and then zeros, and nothing left over from the first import.
TEST(Import, WhatAnEarlierImportLeftInItsWorkImageNeverReachesTheNextImage) {
    auto other = EmptyImage();
    MemoryReader whole(Noise(DATA_SIZE, 3));
    ASSERT_TRUE(RunImport(*other, Request(true, 0, mfPCM22050, TSampleWidth::Bits8), whole).Ok());

    auto image = WorkedExample();
    auto want = std::make_unique<TFlashImage>(*image);
    const Bytes input = Noise(1000, 4);
    MemoryReader in(input);
    ASSERT_TRUE(RunImport(*image, Request(true, 2, mfPCM11025, TSampleWidth::Bits8), in).Ok());
    WriteMsgEntry(*want, 2, TMsgEntry::Make(166, mfPCM11025, 1000));
    StrToPaddedChars(DescriptionField(*want, 2), "voice");
    std::copy(input.begin(), input.end(), want->begin() + 166 * PAGE_SIZE);
    std::fill_n(want->begin() + 166 * PAGE_SIZE + 1000, 2 * PAGE_SIZE - 1000, std::uint8_t{0});
    EXPECT_TRUE(*image == *want);
}

// While first holds its block, a second holder gets a different one. Once both are released, the
// next holder gets first's block back.
TEST(WorkImage, IsKeptAcrossUsesAndASecondHolderGetsABlockOfItsOwn) {
    const TFlashImage* kept = nullptr;
    {
        TWorkImage first;
        kept = &*first;
        TWorkImage second;
        EXPECT_NE(&*second, kept);
    }
    TWorkImage again;
    EXPECT_EQ(&*again, kept);
}

// A failing size query is reported like a failing read, with the reader's message.
TEST(Import, SizeErrorIsAFileError) {
    auto image = EmptyImage();
    MemoryReader in(Noise(10));
    in.failSize = true;
    const TImportResult r = CheckImport(*image, Request(true, 0, mfPCM22050, TSampleWidth::Bits8), in);
    EXPECT_EQ(r.outcome, TImportOutcome::FileError);
    EXPECT_EQ(r.file.status, TFileStatus::IoError);
    EXPECT_EQ(r.file.systemError, "Input/output error");
}

// ---- Description ----

TEST(Description, TrimRemovesControlCharactersAndSpacesAtBothEnds) {
    // Spaces and control characters, the zero byte included, are dropped at both ends, while the
    // space between the letters stays.
    EXPECT_EQ(TrimDescription(std::string("\t \x01 a b \n\0", 10)), "a b");
    EXPECT_EQ(TrimDescription("  Привет "), "Привет");
    EXPECT_EQ(TrimDescription(" \t "), "");
}

// Only a text that is empty after trimming falls back to the file name after its last folder. The
// name is not shortened here; writing the field cuts it to 21 characters.
TEST(Description, EmptyTextTakesTheFileNameWithoutFolders) {
    EXPECT_EQ(ImportDescription("   ", "/home/op/sounds/door_bell_long_name.raw"), "door_bell_long_name.raw");
    EXPECT_EQ(ImportDescription(" Дверь ", "/home/op/sounds/x.raw"), "Дверь");

    auto image = EmptyImage();
    MemoryReader in(Noise(10));
    auto req = Request(true, 0, mfPCM22050, TSampleWidth::Bits8,
                       ImportDescription("", "/tmp/a_very_long_sound_file_name.raw"));
    ASSERT_TRUE(RunImport(*image, req, in).Ok());
    EXPECT_EQ(CharsToTrimmedStr(DescriptionField(*image, 0)), "a_very_long_sound_fil");
}

TEST(Description, ChangeWithoutFileWritesOnlyTheDescription) {
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    // ChangeDescription takes a slot index from 0 to 99, trims the text and pads it with spaces.
    // An empty text fills the field with spaces, and slot 100 is refused.
    ASSERT_TRUE(ChangeDescription(*image, 1, "  abcde  "));
    EXPECT_EQ(CharsToTrimmedStr(DescriptionField(*image, 1)), "abcde");
    EXPECT_EQ(DescriptionField(*image, 1)[20], ' ');
    ASSERT_TRUE(ChangeDescription(*image, 0, ""));
    EXPECT_EQ(Slice(*image, DESC_OFFSET, DESC_LEN), Bytes(DESC_LEN, ' '));
    // Nothing but the two descriptions changed.
    for (int k = 0; k < IMAGE_SIZE; ++k) {
        if (k >= DESC_OFFSET && k < DESC_OFFSET + 2 * DESC_LEN) continue;
        ASSERT_EQ((*image)[k], (*before)[k]) << "offset " << k;
    }
    EXPECT_FALSE(ChangeDescription(*image, 100, "x"));
}

// ---- Real files ----

class SoundFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own folder under the temp directory, named after the test and emptied
        // first in case an earlier run left files there.
        dir_ = std::filesystem::temp_directory_path() /
               ("vorlak_import_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner full permissions on the file a test made read-only, then removes the
        // folder. The error_code overloads keep a missing file or folder from throwing.
        std::filesystem::permissions(dir_ / "ro.raw", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes Data to a file in the test folder and returns its path.
    std::string Write(const std::string& Name, const Bytes& Data) {
        const auto path = dir_ / Name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
        return path.string();
    }
    std::filesystem::path dir_;
};

TEST_F(SoundFile, ImportsFromAFileOnDisk) {
    const Bytes input = Noise(1000, 21);
    const std::string path = Write("voice.raw", input);
    auto in = OpenSoundFile(path);
    ASSERT_NE(in, nullptr);
    auto image = EmptyImage();
    auto req = Request(true, 0, mfPCM22050, TSampleWidth::Bits8, ImportDescription("", path));
    ASSERT_TRUE(CheckImport(*image, req, *in).Ok());
    ASSERT_TRUE(RunImport(*image, req, *in).Ok());
    ExpectFragmentData(*image, 5, input);
    EXPECT_EQ(CharsToTrimmedStr(DescriptionField(*image, 0)), "voice.raw");
}

// A file that holds less than the size it gave (it shrank after the size was taken).
TEST_F(SoundFile, FileEndingBeforeItsSizeIsAReadBeyondItsEnd) {
    // Wraps a real file but reports 1000 bytes more than it holds, so reading runs out before the
    // stated size.
    class Overstated : public SoundReader {
      public:
        explicit Overstated(SoundReader& File) : file_(File) {}
        bool GetSize(std::uint64_t& Size, std::string& Error) override {
            if (!file_.GetSize(Size, Error)) return false;
            Size += 1000;
            return true;
        }
        bool Read(std::uint8_t* Buf, std::size_t Count, std::size_t& Got, std::string& Error) override {
            return file_.Read(Buf, Count, Got, Error);
        }

      private:
        SoundReader& file_;
    };
    auto file = OpenSoundFile(Write("short.raw", Noise(1000, 5)));
    ASSERT_NE(file, nullptr);
    Overstated in(*file);
    auto image = WorkedExample();
    auto before = std::make_unique<TFlashImage>(*image);
    const TImportResult r = RunImport(*image, Request(true, 2, mfPCM22050, TSampleWidth::Bits8), in);
    EXPECT_EQ(r.outcome, TImportOutcome::FileError);
    EXPECT_EQ(r.file.status, TFileStatus::ReadBeyondEnd);
    EXPECT_EQ(*image, *before);
}

// OpenSoundFile gives null for an empty path, a missing file, a folder and a file whose owner may
// only read it, while an ordinary file opens.
TEST_F(SoundFile, MissingFolderAndReadOnlyFilesCannotBeOpened) {
    EXPECT_EQ(OpenSoundFile(""), nullptr);
    EXPECT_EQ(OpenSoundFile((dir_ / "missing.raw").string()), nullptr);
    EXPECT_EQ(OpenSoundFile(dir_.string()), nullptr);
    const std::string ro = Write("ro.raw", Noise(10));
    std::filesystem::permissions(ro, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_EQ(OpenSoundFile(ro), nullptr);
    EXPECT_NE(OpenSoundFile(Write("ok.raw", Noise(10))), nullptr);
}

// flock locks belong to the open file description, so the exclusive lock taken through other
// blocks OpenSoundFile even within the same process. Once that descriptor is closed, the file
// opens again.
TEST_F(SoundFile, FileLockedByAnotherProgramCannotBeOpened) {
    const std::string path = Write("locked.raw", Noise(10));
    const int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(OpenSoundFile(path), nullptr);
    ::close(other);
    EXPECT_NE(OpenSoundFile(path), nullptr);
}
