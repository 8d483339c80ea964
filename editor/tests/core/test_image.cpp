/*
 * Tests the flash image layout and its accessors: the 5-byte directory entries, format texts, page
 * rounding, the used-space and percent figures, the start page of a new fragment, the directory
 * consistency rules, the fixed-width Windows-1251 text fields and the signature. Most tests start
 * from EmptyImage or the two-fragment WorkedExample and then check exact bytes at fixed offsets.
 * This pins the layout and the entry packing down byte by byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "editor/core/FlashImage.h"
#include "editor/core/Win1251.h"
#include "editor/tests/TestImage.h"

using namespace vorlak;
using vorlak::testing::EmptyImage;

TEST(FlashImage, EmptyImageMatchesLayout) {
    auto image = EmptyImage();
    // The 500 directory bytes and the 28-byte free text are zero. The 100 descriptions of 21 bytes
    // from offset 528 are spaces, and the signature sits at 2628. Zeros follow up to 2640, where
    // the data pages start filled with 0xFF.
    for (int k = 0; k < IMAGE_SIZE; ++k) {
        std::uint8_t want = 0x00;
        if (k >= 528 && k < 2628) want = 0x20;
        if (k >= 2628 && k < 2633) want = static_cast<std::uint8_t>("*FDA*"[k - 2628]);
        if (k >= 2640) want = 0xFF;
        ASSERT_EQ((*image)[k], want) << "offset " << k;
    }
    EXPECT_TRUE(HasSignature(*image));
    EXPECT_EQ(UsedPercent(*image), 0);
    EXPECT_EQ(ListedFragmentCount(*image), 0);
}

namespace {

// The two fragments of the worked example: PCM 22050 at page 5 (10,000 bytes), ADPCM at page 24.
std::unique_ptr<TFlashImage> WorkedExample() {
    auto image = EmptyImage();
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, mfPCM22050, 10000));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(24, mfADPCM11025, 74565));
    return image;
}

std::vector<std::uint8_t> Bytes(const TFlashImage& Image, int Offset, int Count) {
    return {Image.begin() + Offset, Image.begin() + Offset + Count};
}

}  // namespace

TEST(MsgEntry, PacksWorkedExample) {
    auto image = WorkedExample();
    // PageFmt 0x8005 is stored little-endian, with format 2 in its top two bits and page 5 below
    // them. LenHi and then LenLo follow, LenLo also little-endian, and 0x002710 is 10000.
    EXPECT_EQ(Bytes(*image, 0, 5), (std::vector<std::uint8_t>{0x05, 0x80, 0x00, 0x10, 0x27}));
    EXPECT_EQ(Bytes(*image, 5, 5), (std::vector<std::uint8_t>{0x18, 0x00, 0x01, 0x45, 0x23}));
    EXPECT_EQ(Bytes(*image, 10, 5), (std::vector<std::uint8_t>(5, 0)));
    const TMsgEntry e = ReadMsgEntry(*image, 1);
    EXPECT_EQ(e.PageFmt, 0x0018);
    EXPECT_EQ(e.LenHi, 0x01);
    EXPECT_EQ(e.LenLo, 0x2345);
    EXPECT_EQ(e.StartPage(), 24);
    EXPECT_EQ(e.Format(), mfADPCM11025);
    EXPECT_EQ(e.Length(), 74565u);
    EXPECT_EQ(ReadMsgEntry(*image, 0).PageFmt, 0x8005);
    EXPECT_TRUE(ReadMsgEntry(*image, 2).IsFree());
}

TEST(MsgEntry, FieldsDoNotOverlap) {
    // With every field at its maximum all 40 bits are set. Each setter below must leave the other
    // fields as they were, and FromBytes must undo Bytes.
    const TMsgEntry e = TMsgEntry::Make(0x3FFF, 3, 0xFFFFFF);
    EXPECT_EQ(e.Bytes(), (std::array<std::uint8_t, 5>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    TMsgEntry f = e;
    f.SetStartPage(5);
    EXPECT_EQ(f.Format(), 3);
    EXPECT_EQ(f.Length(), 0xFFFFFFu);
    f.SetFormat(0);
    EXPECT_EQ(f.StartPage(), 5);
    EXPECT_EQ(TMsgEntry::FromBytes(f.Bytes().data()), f);
}

TEST(MsgFormat, Texts) {
    EXPECT_EQ(MsgFormatText(0), "ADPCM 11025 Hz");
    EXPECT_EQ(MsgFormatText(1), "PCM 11025 Hz");
    EXPECT_EQ(MsgFormatText(2), "PCM 22050 Hz");
    EXPECT_EQ(MsgFormatText(3), "");
}

// Lengths round up to whole 528-byte pages. 529 bytes need 2 pages, 10000 need 19 (18.9 rounded
// up), 74565 need 142 (141.2 rounded up), and 0 needs none.
TEST(Pages, RoundUp) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{0, 0},   {1, 1},    {527, 1},    {528, 1},
                                                                      {529, 2}, {1056, 2}, {10000, 19}, {74565, 142}};
    for (auto [length, pages] : cases) {
        EXPECT_EQ(PagesFor(length), pages) << length;
        EXPECT_EQ(RoundedLength(length), pages * PAGE_SIZE) << length;
    }
}

struct UsedCase {
    std::int64_t pages;
    int percent;
};

class UsedFigure : public ::testing::TestWithParam<UsedCase> {};

TEST_P(UsedFigure, TruncatesAndIsNotCapped) {
    auto image = EmptyImage();
    // Split across slots so no slot exceeds the data area; the last slot ends a byte short of a page.
    std::int64_t left = GetParam().pages;
    for (int slot = 0; left > 0; ++slot) {
        // Each slot takes at most the whole data area, 4091 pages. Its length of pages*528-1
        // rounds back up to exactly that many pages.
        const std::int64_t pages = std::min<std::int64_t>(left, PAGE_COUNT - HEADER_PAGES);
        left -= pages;
        WriteMsgEntry(*image, slot, TMsgEntry::Make(5, 1, static_cast<std::uint32_t>(pages * PAGE_SIZE - 1)));
    }
    EXPECT_EQ(UsedSpace(*image), GetParam().pages * PAGE_SIZE);
    EXPECT_EQ(UsedPercent(*image), GetParam().percent);
}

// The percent is used pages * 100 / 4091, truncated. 40 pages give 0.98, so 0, and 41 give 1.002,
// so 1. 2045 pages give 49.99, so 49, and 8182 pages, twice the area, give 200 because nothing
// caps the figure.
INSTANTIATE_TEST_SUITE_P(Table, UsedFigure,
                         ::testing::Values(UsedCase{0, 0}, UsedCase{40, 0}, UsedCase{41, 1}, UsedCase{161, 3},
                                           UsedCase{2045, 49}, UsedCase{2046, 50}, UsedCase{4090, 99},
                                           UsedCase{4091, 100}, UsedCase{4092, 100}, UsedCase{8182, 200}));

// 19 + 142 = 161 pages, and 161 * 528 = 85008 bytes, which is 3%. A new fragment starts at 5 + 161
// = 166, and the free space is exactly the largest size that still fits.
TEST(Placement, WorkedExample) {
    auto image = WorkedExample();
    EXPECT_EQ(UsedSpace(*image), 85008);
    EXPECT_EQ(UsedPercent(*image), 3);
    EXPECT_EQ(NewFragmentStartPage(*image), 166);
    EXPECT_EQ(ListedFragmentCount(*image), 2);
    EXPECT_FALSE(ListIsEmpty(*image));
    EXPECT_TRUE(DirectoryIsConsistent(*image));
    const std::int64_t free = DATA_SIZE - 85008;
    EXPECT_TRUE(FragmentFits(*image, free));
    EXPECT_FALSE(FragmentFits(*image, free + 1));
}

// A free slot 0 ends the list, so nothing is listed. Used space still counts both later slots (2 +
// 2 pages), and the new start page is 5 + 4 = 9, so both figures come from all slots, not from the
// list.
TEST(Placement, FirstSlotEmptyButLaterUsed) {
    auto image = EmptyImage();
    WriteMsgEntry(*image, 1, TMsgEntry::Make(24, 1, 1000));
    WriteMsgEntry(*image, 2, TMsgEntry::Make(26, 1, 529));
    EXPECT_EQ(ListedFragmentCount(*image), 0);
    EXPECT_TRUE(ListIsEmpty(*image));
    EXPECT_EQ(UsedSpace(*image), 4 * PAGE_SIZE);
    EXPECT_EQ(NewFragmentStartPage(*image), 9);
    EXPECT_FALSE(DirectoryIsConsistent(*image));
}

// One slot filling the whole data area leaves exactly zero bytes free, so an empty file fits. One
// more byte in another slot makes the free space negative, and then even an empty file is refused.
TEST(Placement, OverfullDirectoryRefusesEvenEmptyFile) {
    auto image = EmptyImage();
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, 1, DATA_SIZE));
    EXPECT_TRUE(FragmentFits(*image, 0));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(5, 1, 1));
    EXPECT_FALSE(FragmentFits(*image, 0));
}

TEST(MsgFormatAccess, SetKeepsStartPageAndLength) {
    auto image = WorkedExample();
    // Row 2 is slot 1. Format 2 sets the top two bits of its PageFmt, 0x0018 → 0x8018, without
    // touching page or length.
    SetMsgFormat(*image, 2, 2);
    EXPECT_EQ(ReadMsgEntry(*image, 1).PageFmt, 0x8018);
    EXPECT_EQ(GetMsgFormat(*image, 2), 2);
    EXPECT_EQ(ReadMsgEntry(*image, 1).StartPage(), 24);
    EXPECT_EQ(ReadMsgEntry(*image, 1).Length(), 74565u);
    SetMsgFormat(*image, 2, 0xFD);  // only the low two bits count
    EXPECT_EQ(GetMsgFormat(*image, 2), 1);
    EXPECT_EQ(GetMsgFormat(*image, 1), 2);
}

TEST(MsgFormatAccess, RowsOutsideDirectoryAreIgnored) {
    auto image = WorkedExample();
    const TFlashImage before = *image;
    // Rows 0 and 101 name no slot, so setting there writes nothing and reading gives 0. Row 100
    // reaches slot 99, the last one.
    SetMsgFormat(*image, 0, 3);
    SetMsgFormat(*image, 101, 3);
    EXPECT_EQ(*image, before);
    EXPECT_EQ(GetMsgFormat(*image, 0), 0);
    EXPECT_EQ(GetMsgFormat(*image, 101), 0);
    SetMsgFormat(*image, 100, 3);
    EXPECT_EQ(ReadMsgEntry(*image, 99).PageFmt, 0xC000);
}

struct PadCase {
    std::string text;
    int width;
    std::vector<std::uint8_t> bytes;  // the leading bytes; the rest of the field must be spaces
};

class PaddedChars : public ::testing::TestWithParam<PadCase> {};

TEST_P(PaddedChars, WritesExactlyTheFieldWidth) {
    const PadCase& c = GetParam();
    // One guard byte of 0xEE on each side of the field catches any write outside it. Every field
    // byte past the converted text must be a space.
    std::vector<std::uint8_t> buffer(c.width + 2, 0xEE);
    StrToPaddedChars(std::span<std::uint8_t>(buffer.data() + 1, c.width), c.text);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
    for (int k = 0; k < c.width; ++k) {
        const std::uint8_t want = k < static_cast<int>(c.bytes.size()) ? c.bytes[k] : 0x20;
        EXPECT_EQ(buffer[k + 1], want) << "byte " << k;
    }
}

// Text is converted to Windows-1251 one character at a time. A character without a code becomes
// '?', as does a byte that is not valid UTF-8, and text longer than the field is cut to the field
// width.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaddedChars,
    ::testing::Values(PadCase{"abc", DESC_LEN, {'a', 'b', 'c'}}, PadCase{"", DESC_LEN, {}},
                      PadCase{"abcdefghijklmnopqrstuvwxyz0123", FREE_TEXT_LEN,
                              std::vector<std::uint8_t>({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                                         'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't',
                                                         'u', 'v', 'w', 'x', 'y', 'z', '0', '1'})},
                      PadCase{"Привет Ёё", DESC_LEN, {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, 0x20, 0xA8, 0xB8}},
                      PadCase{"a中€b", DESC_LEN, {'a', '?', 0x88, 'b'}}, PadCase{"Ж\xFFZ", DESC_LEN, {0xC6, '?', 'Z'}},
                      // Truncation counts characters, not UTF-8 bytes.
                      PadCase{"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", DESC_LEN, std::vector<std::uint8_t>(21, 0xC6)}));

struct ReadCase {
    std::vector<std::uint8_t> field;
    std::string trimmed;      // CharsToTrimmedStr
    std::string upToZero;     // the list cell
    std::string editTrimmed;  // the change dialog
};

class FieldReaders : public ::testing::TestWithParam<ReadCase> {};

// Each reader has its own rule, and all three return UTF-8. CharsToTrimmedStr drops trailing
// spaces only and keeps zero bytes. CharsUpToZero stops at the first zero but keeps spaces.
// CharsUpToZeroTrimmed stops at the first zero and then drops trailing spaces.
TEST_P(FieldReaders, EachReaderHasItsRule) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(CharsToTrimmedStr(c.field), c.trimmed);
    EXPECT_EQ(CharsUpToZero(c.field), c.upToZero);
    EXPECT_EQ(CharsUpToZeroTrimmed(c.field), c.editTrimmed);
}

// Builds a field of Width bytes: Lead, then Fill up to Width.
std::vector<std::uint8_t> Field(std::string_view Lead, std::size_t Width, std::uint8_t Fill = 0x20) {
    std::vector<std::uint8_t> f(Lead.begin(), Lead.end());
    f.resize(Width, Fill);
    return f;
}

// An all-zero field stays 28 zeros for the trimming reader but is empty for the other two. Byte
// 0x98 becomes U+0098, which takes two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldReaders,
    ::testing::Values(ReadCase{Field("  ab", 21), "  ab", std::string("  ab") + std::string(17, ' '), "  ab"},
                      ReadCase{Field("", 28, 0x00), std::string(28, '\0'), "", ""},
                      ReadCase{Field("", 21), "", std::string(21, ' '), ""},
                      ReadCase{Field(std::string_view("ab \0cd", 6), 21), std::string("ab \0cd", 6), "ab ", "ab"},
                      ReadCase{Field(std::string_view("x \0", 3), 5, 0x00), std::string("x \0\0\0", 5), "x ", "x"},
                      ReadCase{Field("\xCF\xF0\xE8\xE2\xE5\xF2 \xA8", 21), "Привет Ё",
                               "Привет Ё" + std::string(13, ' '), "Привет Ё"},
                      ReadCase{Field("a\x98", 3), "a\xC2\x98", "a\xC2\x98 ", "a\xC2\x98"}));

// Description slot 25 starts at 528 + 25*21 = 1053, so 1053 holds the first converted letter and
// 1052, the last byte of slot 24, stays a space. The free text runs from 500 to 527. The 30
// characters written into slot 99 are cut at 21, so the signature right behind it survives.
TEST(Fields, DescriptionsAndFreeTextSitAtTheirOffsets) {
    auto image = EmptyImage();
    StrToPaddedChars(DescriptionField(*image, 25), "Двадцать пять");
    StrToPaddedChars(FreeTextField(*image), "(c) 2024");
    EXPECT_EQ((*image)[1053], 0xC4);
    EXPECT_EQ((*image)[1052], 0x20);
    EXPECT_EQ((*image)[500], '(');
    EXPECT_EQ((*image)[527], 0x20);
    EXPECT_EQ((*image)[528], 0x20);
    const TFlashImage& c = *image;
    EXPECT_EQ(CharsToTrimmedStr(DescriptionField(c, 25)), "Двадцать пять");
    EXPECT_EQ(CharsToTrimmedStr(FreeTextField(c)), "(c) 2024");
    StrToPaddedChars(DescriptionField(*image, 99), std::string(30, 'z'));
    EXPECT_TRUE(HasSignature(*image));
}

// Only the exact five bytes match: case matters, and a shorter span fails. HasSignature reads them
// at SIGNATURE_OFFSET whatever the rest of the image holds.
TEST(Signature, OnlyTheFiveBytesCount) {
    const std::vector<std::uint8_t> good = {'*', 'F', 'D', 'A', '*'};
    EXPECT_TRUE(IsSignature(good));
    EXPECT_FALSE(IsSignature(std::vector<std::uint8_t>{'*', 'f', 'D', 'A', '*'}));
    EXPECT_FALSE(IsSignature(std::vector<std::uint8_t>{'*', 'F', 'D', 'A'}));
    EXPECT_FALSE(IsSignature(std::vector<std::uint8_t>{}));
    auto image = std::make_unique<TFlashImage>();
    image->fill(0xA5);
    EXPECT_FALSE(HasSignature(*image));
    std::copy(good.begin(), good.end(), image->begin() + SIGNATURE_OFFSET);
    EXPECT_TRUE(HasSignature(*image));
}

// In a consistent directory, used slots lie back to back from page 5 in slot order. An empty
// fragment may sit at the next page, the last fragment may end exactly at the image end, and no
// used slot may follow a free one.
TEST(Directory, ConsistencyRules) {
    auto image = WorkedExample();
    EXPECT_TRUE(DirectoryIsConsistent(*image));
    WriteMsgEntry(*image, 2, TMsgEntry::Make(166, 1, 0));  // an imported empty file
    EXPECT_TRUE(DirectoryIsConsistent(*image));
    WriteMsgEntry(*image, 2, TMsgEntry::Make(167, 1, 10));  // a gap
    EXPECT_FALSE(DirectoryIsConsistent(*image));
    WriteMsgEntry(*image, 2, TMsgEntry::Make(166, 1, (PAGE_COUNT - 166) * PAGE_SIZE));  // up to the end
    EXPECT_TRUE(DirectoryIsConsistent(*image));
    WriteMsgEntry(*image, 2, TMsgEntry::Make(166, 1, (PAGE_COUNT - 166) * PAGE_SIZE + 1));  // past the end
    EXPECT_FALSE(DirectoryIsConsistent(*image));
    WriteMsgEntry(*image, 2, TMsgEntry{});
    WriteMsgEntry(*image, 5, TMsgEntry::Make(0, 0, 4));  // data behind a free slot
    EXPECT_FALSE(DirectoryIsConsistent(*image));
}

// Every byte maps to one code point and back. 0x98 is the one C1 control that has its own byte,
// mapped to U+0098, so every byte survives a round trip through UTF-8.
TEST(Win1251, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t byte = static_cast<std::uint8_t>(b);
        const std::string text = Win1251ToUtf8(std::span<const std::uint8_t>(&byte, 1));
        const std::vector<std::uint8_t> back = Utf8ToWin1251(text);
        ASSERT_EQ(back.size(), 1u) << b;
        EXPECT_EQ(back[0], byte) << b;
    }
    EXPECT_EQ(Win1251ToCodePoint(0x98), U'\x0098');
    EXPECT_EQ(CodePointToWin1251(U'\x0098'), 0x98);
    // The other C1 controls have no byte.
    EXPECT_EQ(CodePointToWin1251(U'\x0080'), '?');
    EXPECT_EQ(CodePointToWin1251(U'\x009F'), '?');
    EXPECT_EQ(Win1251ToCodePoint(0xB9), U'№');
    EXPECT_EQ(CodePointToWin1251(U'№'), 0xB9);
}
