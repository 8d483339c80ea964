/*
 * Tests exporting one directory row's fragment: the file name proposed from its description and
 * format, and the exported bytes, checked against the playback WAV and against the image's own
 * pages. Each test builds a Fixture, plants directory entries and descriptions, and then exports
 * by row. Row N addresses slot N-1, and rows 0 and 101 give nothing. The size test also requires
 * that exporting never changes the image and that a repeated export gives the same bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editor/core/Fragments.h"

using namespace vorlak;

namespace {

// Owns an empty image and a decode buffer that every export of the test shares. The image's data
// area is overwritten with a pattern that varies with the offset, so exported bytes can be matched
// to the pages they came from.
struct Fixture {
    std::unique_ptr<TFlashImage> image = std::make_unique<TFlashImage>();
    std::unique_ptr<TDecodeBuf> buf = std::make_unique<TDecodeBuf>();
    Fixture() {
        MakeEmptyImage(*image);
        for (int k = DATA_OFFSET; k < IMAGE_SIZE; ++k) (*image)[k] = static_cast<std::uint8_t>((k * 37) ^ (k >> 9));
    }
    // Copies the exported range into an owned vector, so the results of two exports can be
    // compared with each other.
    std::vector<std::uint8_t> Export(std::uint8_t Row) {
        const auto bytes = ExportBytes(*image, Row, *buf);
        return {bytes.begin(), bytes.end()};
    }
};

// Fills the field with spaces and then writes the description bytes as given, without character
// conversion. This lets a case plant Windows-1251 bytes and zero bytes directly. Raw must not be
// longer than the field.
void SetDescription(TFlashImage& Image, int Slot, std::string_view Raw) {
    auto field = DescriptionField(Image, Slot);
    std::fill(field.begin(), field.end(), std::uint8_t{0x20});
    std::copy(Raw.begin(), Raw.end(), field.begin());
}

}  // namespace

struct NameCase {
    std::string description;  // raw Windows-1251 bytes, padded with spaces
    std::uint8_t format;
    std::string name;
};

class ExportName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExportName, TrimmedDescriptionAndSuffix) {
    Fixture f;
    SetDescription(*f.image, 3, GetParam().description);
    WriteMsgEntry(*f.image, 3, TMsgEntry::Make(5, GetParam().format, 10));
    // Row 4 addresses slot 3, which the two lines above filled.
    EXPECT_EQ(ProposedExportName(*f.image, 4), GetParam().name);
}

// The cases pin the naming rule. Trailing spaces are dropped and leading ones kept, and " (format
// text)" is added only when the format has a text, so code 3 gets no suffix. A zero byte ends the
// name there with no suffix, so "ab \0" keeps its space and 21 zeros give an empty name.
INSTANTIATE_TEST_SUITE_P(Cases, ExportName,
                         ::testing::Values(NameCase{"hello", mfADPCM11025, "hello (ADPCM 11025 Hz)"},
                                           NameCase{"hello", mfPCM22050, "hello (PCM 22050 Hz)"},
                                           NameCase{"hello", mfPCM11025, "hello (PCM 11025 Hz)"},
                                           NameCase{"hello", 3, "hello"}, NameCase{"", mfPCM11025, " (PCM 11025 Hz)"},
                                           NameCase{"  a b", mfPCM11025, "  a b (PCM 11025 Hz)"},
                                           NameCase{"\xCF\xF0\xE8\xE2\xE5\xF2", mfPCM22050, "Привет (PCM 22050 Hz)"},
                                           NameCase{std::string("he\0llo", 6), mfADPCM11025, "he"},
                                           NameCase{std::string("ab \0", 4), mfPCM11025, "ab "},
                                           NameCase{std::string(21, '\0'), mfPCM11025, ""},
                                           NameCase{"123456789012345678901", mfPCM11025,
                                                    "123456789012345678901 (PCM 11025 Hz)"}));

struct BytesCase {
    std::uint8_t format;
    std::uint32_t length;
    std::size_t size;
};

class ExportSize : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ExportSize, FragmentBytesOnlyAndSameAsPlayback) {
    Fixture f;
    // Slot 0 holds 100 bytes at page 5, so row 2 (slot 1) starts at page 6, and its stored bytes
    // can be compared with the image from page 6 on.
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(5, mfPCM11025, 100));
    WriteMsgEntry(*f.image, 1, TMsgEntry::Make(6, GetParam().format, GetParam().length));
    const TFlashImage before = *f.image;
    const auto first = f.Export(2);
    EXPECT_EQ(first.size(), GetParam().size);
    const auto p = PreparePlayback(*f.image, 2, *f.buf);
    if (GetParam().length == 0) {
        EXPECT_FALSE(p.has_value());
    } else {
        ASSERT_TRUE(p.has_value());
        // The export must equal the playback WAV with its 44-byte header removed.
        EXPECT_EQ(std::vector<std::uint8_t>(p->wav.begin() + 44, p->wav.end()), first);
    }
    EXPECT_EQ(f.Export(2), first);
    if (GetParam().format != mfADPCM11025) {
        EXPECT_TRUE(std::equal(first.begin(), first.end(), f.image->begin() + 6 * PAGE_SIZE));
    }
    EXPECT_EQ(*f.image, before);
}

// ADPCM exports twice the stored length, while the other codes, 3 included, export it as stored.
// The last case starts at page 6 and runs exactly to the end of the data area.
INSTANTIATE_TEST_SUITE_P(Cases, ExportSize,
                         ::testing::Values(BytesCase{mfADPCM11025, 1000, 2000}, BytesCase{mfPCM11025, 1000, 1000},
                                           BytesCase{mfPCM22050, 529, 529}, BytesCase{3, 77, 77},
                                           BytesCase{mfADPCM11025, 0, 0}, BytesCase{mfPCM11025, 0, 0},
                                           BytesCase{mfADPCM11025, DATA_SIZE - PAGE_SIZE,
                                                     2 * std::size_t{DATA_SIZE} - 2 * PAGE_SIZE}));

TEST(Export, EntryPastImageIsCutAtImageEnd) {
    Fixture f;
    // 5000 bytes from page 4094 would need 10 pages, but only two pages lie before the image end.
    // The 8-bit export therefore stops there, and the ADPCM export gives twice that.
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(4094, mfPCM11025, 5000));
    const auto bytes = f.Export(1);
    ASSERT_EQ(bytes.size(), 2u * PAGE_SIZE);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), f.image->end() - 2 * PAGE_SIZE));
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(4094, mfADPCM11025, 5000));
    EXPECT_EQ(f.Export(1).size(), 4u * PAGE_SIZE);
    EXPECT_TRUE(f.Export(0).empty());
    EXPECT_TRUE(f.Export(101).empty());
    EXPECT_EQ(ProposedExportName(*f.image, 0), "");
}
