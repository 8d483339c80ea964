/*
 * Tests DeleteMsg, which removes a fragment by its 1-based row. Later directory entries move down
 * one slot with their start pages lowered by the deleted fragment's pages, the data above it
 * slides down by those pages, and the last used slot is freed. Packed builds an image of fragments
 * laid back to back from page HEADER_PAGES on, with a byte pattern that depends on the page, so
 * moved data can be matched against a copy taken before the call. Empty fragments, start pages
 * beyond the image, directories whose start pages do not follow each other, and rows outside the
 * directory cover the cases where entries shift without data moving, where only the deleted entry
 * is cleared, or where nothing changes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/core/Fragments.h"

using namespace vorlak;

namespace {

// A fragment to lay out: its format byte and its length in bytes.
struct Frag {
    std::uint8_t format;
    std::uint32_t length;
};

// A packed image with the given fragments, each described by its slot number, and every data
// byte set to a pattern that tells the pages apart.
std::unique_ptr<TFlashImage> Packed(const std::vector<Frag>& Frags) {
    auto image = std::make_unique<TFlashImage>();
    MakeEmptyImage(*image);
    // The pattern mixes the page number with the offset, so data moved by whole pages no longer
    // matches its old position.
    for (int k = DATA_OFFSET; k < IMAGE_SIZE; ++k) (*image)[k] = static_cast<std::uint8_t>((k / PAGE_SIZE) ^ (k * 7));
    // Each fragment takes PagesFor(length) pages right after the previous one, and slot i is
    // described as "frag i", so shifted descriptions can be traced.
    int page = HEADER_PAGES;
    for (std::size_t i = 0; i < Frags.size(); ++i) {
        WriteMsgEntry(*image, static_cast<int>(i), TMsgEntry::Make(page, Frags[i].format, Frags[i].length));
        StrToPaddedChars(DescriptionField(*image, static_cast<int>(i)), "frag " + std::to_string(i));
        page += static_cast<int>(PagesFor(Frags[i].length));
    }
    return image;
}

// The raw bytes of one directory entry, for comparing against a literal.
std::vector<std::uint8_t> Entry(const TFlashImage& Image, int Slot) {
    const auto b = ReadMsgEntry(Image, Slot).Bytes();
    return {b.begin(), b.end()};
}

std::string Desc(const TFlashImage& Image, int Slot) { return CharsToTrimmedStr(DescriptionField(Image, Slot)); }

// Everything but the directory entries is the same.
void ExpectSameOutsideDirectory(const TFlashImage& A, const TFlashImage& B) {
    // The directory fills the first MSG_SLOTS * MSG_ENTRY_SIZE bytes; everything from there to the
    // end, descriptions and data included, must be equal.
    EXPECT_TRUE(std::equal(A.begin() + MSG_SLOTS * MSG_ENTRY_SIZE, A.end(), B.begin() + MSG_SLOTS * MSG_ENTRY_SIZE));
}

}  // namespace

TEST(DeleteMsg, FirstOfTwoMovesTheSecondDown) {
    // 10,000 bytes take 19 pages of 528 bytes, 10,032 bytes in all, from page 5; the 74,565-byte
    // fragment starts at page 24 and takes 142 pages.
    auto image = Packed({{mfPCM22050, 10000}, {mfADPCM11025, 74565}});
    const TFlashImage before = *image;
    // Row 1 is slot 0.
    DeleteMsg(*image, 1);
    EXPECT_EQ(Entry(*image, 0), (std::vector<std::uint8_t>{0x05, 0x00, 0x01, 0x45, 0x23}));
    EXPECT_EQ(Entry(*image, 1), (std::vector<std::uint8_t>(5, 0)));
    EXPECT_EQ(Desc(*image, 0), "frag 1");
    // Slot 0 takes the second fragment's description, while slot 1 keeps its own text; only its
    // entry is freed.
    EXPECT_EQ(Desc(*image, 1), "frag 1");
    // Bytes from offset 12,672 on moved 10,032 bytes down; the top 19 pages keep theirs.
    EXPECT_TRUE(std::equal(image->begin() + 2640, image->begin() + (4096 - 19) * PAGE_SIZE, before.begin() + 12672));
    EXPECT_TRUE(std::equal(image->begin() + 4077 * PAGE_SIZE, image->end(), before.begin() + 4077 * PAGE_SIZE));
    // The header outside the first two entries and descriptions is untouched.
    EXPECT_TRUE(std::equal(image->begin() + 10, image->begin() + 528, before.begin() + 10));
    EXPECT_TRUE(std::equal(image->begin() + 528 + 42, image->begin() + 2640, before.begin() + 528 + 42));
    // 142 pages stay in use, and the next fragment would start at 5 + 142 = 147.
    EXPECT_EQ(UsedSpace(*image), 142 * PAGE_SIZE);
    EXPECT_EQ(NewFragmentStartPage(*image), 147);
    EXPECT_TRUE(DirectoryIsConsistent(*image));
}

TEST(DeleteMsg, LastOfSeveralClearsOnlyItsEntry) {
    auto image = Packed({{mfPCM22050, 10000}, {mfADPCM11025, 74565}});
    TFlashImage want = *image;
    WriteMsgEntry(want, 1, TMsgEntry{});
    // Row 2 is the last listed fragment and nothing follows it: only its entry is freed, the data
    // and the description stay, and the next start falls back to page 24.
    DeleteMsg(*image, 2);
    EXPECT_EQ(*image, want);
    EXPECT_EQ(NewFragmentStartPage(*image), 24);
}

TEST(DeleteMsg, TheOnlyFragment) {
    auto image = Packed({{mfPCM11025, 3000}});
    TFlashImage want = *image;
    WriteMsgEntry(want, 0, TMsgEntry{});
    // Deleting the only fragment leaves its description text in place while the directory lists
    // nothing.
    DeleteMsg(*image, 1);
    EXPECT_EQ(*image, want);
    EXPECT_EQ(ListedFragmentCount(*image), 0);
    EXPECT_EQ(UsedPercent(*image), 0);
    EXPECT_EQ(Desc(*image, 0), "frag 0");
}

struct FullCase {
    int count;
    std::uint8_t row;
};

class FullDirectory : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDirectory, ShiftsSlotsBehindAndClearsTheLast) {
    const FullCase& c = GetParam();
    std::vector<Frag> frags;
    // Lengths of 100, 628, 1156 and 1684 bytes take 1 to 4 pages in turn, 250 pages for a hundred
    // fragments, and the format byte cycles through 0, 1 and 2.
    for (int i = 0; i < c.count; ++i) frags.push_back({static_cast<std::uint8_t>(i % 3), 528u * (i % 4) + 100u});
    auto image = Packed(frags);
    const TFlashImage before = *image;
    DeleteMsg(*image, c.row);
    // The row is 1-based, so slot d is the deleted fragment and S is its page count.
    const int d = c.row - 1;
    const int S = static_cast<int>(PagesFor(frags[d].length));
    for (int slot = 0; slot < c.count - 1; ++slot) {
        // Slots before d keep their entries; each later slot holds the entry of the slot after it,
        // with the start page lowered by S pages.
        const int from = slot < d ? slot : slot + 1;
        TMsgEntry want = ReadMsgEntry(before, from);
        if (slot >= d) want.SetStartPage(want.StartPage() - S);
        EXPECT_EQ(ReadMsgEntry(*image, slot), want) << slot;
        EXPECT_EQ(Desc(*image, slot), "frag " + std::to_string(from)) << slot;
    }
    EXPECT_TRUE(ReadMsgEntry(*image, c.count - 1).IsFree());
    // The freed last slot keeps its old description.
    EXPECT_EQ(Desc(*image, c.count - 1), "frag " + std::to_string(c.count - 1));
    EXPECT_EQ(ListedFragmentCount(*image), c.count - 1);
    EXPECT_TRUE(DirectoryIsConsistent(*image));
    EXPECT_EQ(UsedSpace(*image), UsedSpace(before) - S * PAGE_SIZE);
}

// Covers the first, a middle and the last row of full and nearly full directories, and one row of
// a three-fragment directory.
INSTANTIATE_TEST_SUITE_P(Cases, FullDirectory,
                         ::testing::Values(FullCase{100, 100}, FullCase{100, 50}, FullCase{100, 1}, FullCase{100, 99},
                                           FullCase{99, 99}, FullCase{99, 98}, FullCase{3, 2}));

TEST(DeleteMsg, Row100ClearsOnlySlot99) {
    // A hundred single-page fragments fill every slot; deleting row 100 frees slot 99 and moves no
    // data, because nothing follows it.
    std::vector<Frag> frags(100, Frag{mfPCM11025, 100});
    auto image = Packed(frags);
    TFlashImage want = *image;
    WriteMsgEntry(want, 99, TMsgEntry{});
    DeleteMsg(*image, 100);
    EXPECT_EQ(*image, want);
}

class PageRounding : public ::testing::TestWithParam<std::pair<std::uint32_t, int>> {};

TEST_P(PageRounding, FollowingFragmentsMoveByTheDeletedPages) {
    const auto [length, pages] = GetParam();
    auto image = Packed({{mfPCM11025, length}, {mfPCM11025, 700}, {mfADPCM11025, 1}});
    const TFlashImage before = *image;
    DeleteMsg(*image, 1);
    // The second fragment starts on page N = 5 + pages and moves to the first fragment's page 5.
    // 1,056 bytes fill two 528-byte pages exactly, so one more byte needs a third page.
    EXPECT_EQ(ReadMsgEntry(*image, 0).StartPage(), 5);
    EXPECT_EQ(ReadMsgEntry(*image, 1).StartPage(), ReadMsgEntry(before, 2).StartPage() - pages);
    const int N = ReadMsgEntry(before, 1).StartPage();
    EXPECT_EQ(N - 5, pages);
    // The data from page N on moves down to the data start, and the top pages, which the move does
    // not reach, keep their old bytes.
    EXPECT_TRUE(std::equal(image->begin() + DATA_OFFSET, image->begin() + (PAGE_COUNT - pages) * PAGE_SIZE,
                           before.begin() + N * PAGE_SIZE));
    EXPECT_TRUE(std::equal(image->begin() + (PAGE_COUNT - pages) * PAGE_SIZE, image->end(),
                           before.begin() + (PAGE_COUNT - pages) * PAGE_SIZE));
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRounding,
                         ::testing::Values(std::pair<std::uint32_t, int>{1056, 2},
                                           std::pair<std::uint32_t, int>{1057, 3},
                                           std::pair<std::uint32_t, int>{528, 1}, std::pair<std::uint32_t, int>{1, 1}));

TEST(DeleteMsg, EmptyFragmentSharingItsPageIsRemoved) {
    // An imported empty file left a start page; the next fragment begins on that same page.
    auto image = Packed({{mfPCM11025, 600}, {mfPCM11025, 0}, {mfPCM11025, 900}});
    const TFlashImage before = *image;
    // The zero-length fragment takes no pages, so the third entry moves into slot 1 with its start
    // page unchanged, and no data moves.
    DeleteMsg(*image, 2);
    EXPECT_EQ(ReadMsgEntry(*image, 1), ReadMsgEntry(before, 2));
    EXPECT_TRUE(ReadMsgEntry(*image, 2).IsFree());
    EXPECT_TRUE(std::equal(image->begin() + DATA_OFFSET, image->end(), before.begin() + DATA_OFFSET));
}

// A directory written by hand with start pages that do not follow each other, the row to delete,
// and a name for the test output.
struct BrokenCase {
    const char* name;
    std::vector<TMsgEntry> entries;
    std::uint8_t row;
};

class BrokenDirectory : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDirectory, ClearsOnlyTheDeletedEntry) {
    auto image = Packed({});
    for (std::size_t i = 0; i < GetParam().entries.size(); ++i)
        WriteMsgEntry(*image, static_cast<int>(i), GetParam().entries[i]);
    TFlashImage want = *image;
    // In each of these cases DeleteMsg only frees the deleted entry: later entries stay in their
    // slots and no bytes move.
    WriteMsgEntry(want, GetParam().row - 1, TMsgEntry{});
    DeleteMsg(*image, GetParam().row);
    EXPECT_EQ(*image, want);
}

// The next fragment starts below the deleted one or on the same page; the deleted fragment starts
// inside the header or at page 0; a later slot starts below the next slot; or the deleted fragment
// starts at page 5 with 10 pages, the next at 4000 and a later one at 3000.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDirectory,
    ::testing::Values(BrokenCase{"NextBelowDeleted", {TMsgEntry::Make(100, 1, 600), TMsgEntry::Make(20, 1, 600)}, 1},
                      BrokenCase{"NextOnSamePage", {TMsgEntry::Make(5, 1, 600), TMsgEntry::Make(5, 1, 600)}, 1},
                      BrokenCase{"DeletedInHeader", {TMsgEntry::Make(1, 1, 600), TMsgEntry::Make(3, 1, 600)}, 1},
                      BrokenCase{"DeletedAtPageZero", {TMsgEntry::Make(0, 1, 600), TMsgEntry::Make(7, 1, 600)}, 1},
                      BrokenCase{"LaterSlotBelowNext",
                                 {TMsgEntry::Make(5, 1, 600), TMsgEntry::Make(50, 1, 600), TMsgEntry::Make(7, 1, 600)},
                                 1},
                      BrokenCase{
                          "LaterSlotWouldWrap",
                          {TMsgEntry::Make(5, 1, 5000), TMsgEntry::Make(4000, 1, 600), TMsgEntry::Make(3000, 1, 600)},
                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeleteMsg, NextStartBeyondImageMovesNoData) {
    auto image = Packed({});
    // Slot 1 starts at page 5000, beyond the image's pages. Its entry still moves down and takes
    // page 5, but no data is copied.
    WriteMsgEntry(*image, 0, TMsgEntry::Make(5, 1, 600));
    WriteMsgEntry(*image, 1, TMsgEntry::Make(5000, 2, 600));
    const TFlashImage before = *image;
    DeleteMsg(*image, 1);
    EXPECT_EQ(ReadMsgEntry(*image, 0), TMsgEntry::Make(5, 2, 600));
    EXPECT_TRUE(ReadMsgEntry(*image, 1).IsFree());
    ExpectSameOutsideDirectory(*image, before);
}

// Row 0 and rows above the 100 slots are ignored, and the image stays byte for byte as it was.
TEST(DeleteMsg, RowsOutsideTheDirectoryChangeNothing) {
    auto image = Packed({{mfPCM11025, 600}});
    const TFlashImage before = *image;
    DeleteMsg(*image, 0);
    DeleteMsg(*image, 101);
    DeleteMsg(*image, 255);
    EXPECT_EQ(*image, before);
}
