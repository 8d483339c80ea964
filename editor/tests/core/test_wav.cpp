/*
 * Checks the WAV header layout and how stored fragments are prepared for playback. A directory
 * entry is written into the Fixture's image, whose data area holds a varied byte pattern.
 * PreparePlayback turns that entry into its own WAV copy plus rate, sample count and duration. PCM
 * fragments play their bytes as stored, while ADPCM fragments decode to two samples per byte.
 * Entries reaching past the image play only what the image holds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "editor/core/ADPCM.h"
#include "editor/core/Fragments.h"
#include "editor/core/WAVFiles.h"

using namespace vorlak;

namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& B, std::size_t At) {
    // The top byte is widened first, because shifting a promoted int byte of 0x80 or more left by
    // 24 would overflow int.
    return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (std::uint32_t{B[At + 3]} << 24);
}
std::uint16_t U16At(const std::vector<std::uint8_t>& B, std::size_t At) {
    return static_cast<std::uint16_t>(B[At] | (B[At + 1] << 8));
}
std::string IdAt(const std::vector<std::uint8_t>& B, std::size_t At) {
    return std::string(B.begin() + At, B.begin() + At + 4);
}

struct Fixture {
    std::unique_ptr<TFlashImage> image = std::make_unique<TFlashImage>();
    std::unique_ptr<TDecodeBuf> buf = std::make_unique<TDecodeBuf>();
    Fixture() {
        MakeEmptyImage(*image);
        // Only bytes from DATA_OFFSET on are overwritten, so the empty header stays. (k*131)>>3
        // cut to a byte changes from byte to byte.
        for (int k = DATA_OFFSET; k < IMAGE_SIZE; ++k) (*image)[k] = static_cast<std::uint8_t>((k * 131) >> 3);
    }
};

}  // namespace

TEST(WavImage, HeaderFieldsAsLaidOut) {
    const std::vector<std::uint8_t> samples = {1, 2, 3};
    const auto wav = BuildWavImage(samples, 22050);
    // The image is 44 header bytes plus 3 samples. The RIFF size is the total less 8, and for one
    // 8-bit channel the byte rate equals the rate and the block size is 1.
    ASSERT_EQ(wav.size(), 47u);
    EXPECT_EQ(IdAt(wav, 0), "RIFF");
    EXPECT_EQ(U32At(wav, 4), 39u);
    EXPECT_EQ(IdAt(wav, 8), "WAVE");
    EXPECT_EQ(IdAt(wav, 12), "fmt ");
    EXPECT_EQ(U32At(wav, 16), 16u);
    EXPECT_EQ(U16At(wav, 20), 1);
    EXPECT_EQ(U16At(wav, 22), 1);
    EXPECT_EQ(U32At(wav, 24), 22050u);
    EXPECT_EQ(U32At(wav, 28), 22050u);
    EXPECT_EQ(U16At(wav, 32), 1);
    EXPECT_EQ(U16At(wav, 34), 8);
    EXPECT_EQ(IdAt(wav, 36), "data");
    EXPECT_EQ(U32At(wav, 40), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()), samples);
}

struct PlayCase {
    std::uint8_t format;
    std::uint32_t length;
    std::size_t wavSize;
    std::uint32_t rate;
    std::int64_t durationMs;
};

class PlaybackFigures : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlaybackFigures, WavAndEndTick) {
    const PlayCase& c = GetParam();
    Fixture f;
    // Slot 0 starts at page 5, and PreparePlayback's row 1 is slot 0.
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(5, c.format, c.length));
    const auto p = PreparePlayback(*f.image, 1, *f.buf);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->wav.size(), c.wavSize);
    EXPECT_EQ(U32At(p->wav, 4), c.wavSize - 8);
    EXPECT_EQ(U32At(p->wav, 40), c.wavSize - 44);
    EXPECT_EQ(U32At(p->wav, 24), c.rate);
    EXPECT_EQ(p->rate, c.rate);
    EXPECT_EQ(p->samples, static_cast<std::int64_t>(c.wavSize - 44));
    EXPECT_EQ(p->durationMs, c.durationMs);
    // A start tick just under 2^32 shows that the end tick is summed without wrapping at 32 bits.
    EXPECT_EQ(PlaybackEndTick(0xFFFFFFF0LL, *p), 0xFFFFFFF0LL + c.durationMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackFigures,
    ::testing::Values(PlayCase{mfPCM11025, 1000, 1044, 11025, 93}, PlayCase{mfADPCM11025, 1000, 2044, 11025, 184},
                      PlayCase{mfPCM22050, 1000, 1044, 22050, 46}, PlayCase{3, 1000, 1044, 11025, 93},
                      PlayCase{mfADPCM11025, DATA_SIZE, 44 + 2 * std::size_t{DATA_SIZE}, 11025, 391848}));

TEST(Playback, FiguresWithoutAnImage) {
    EXPECT_EQ(PlaybackRate(3), 11025u);
    EXPECT_EQ(PlaybackDurationMs(4320096, 11025), 391848);
}

TEST(Playback, NothingForEmptySlotOrBadRow) {
    Fixture f;
    // The fixture's directory is empty.
    EXPECT_FALSE(PreparePlayback(*f.image, 1, *f.buf).has_value());
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(5, mfPCM11025, 10));
    // Rows 0 and 101 are refused even though slot 0 is now filled.
    EXPECT_FALSE(PreparePlayback(*f.image, 0, *f.buf).has_value());
    EXPECT_FALSE(PreparePlayback(*f.image, 101, *f.buf).has_value());
    EXPECT_TRUE(PreparePlayback(*f.image, 1, *f.buf).has_value());
}

TEST(Playback, PcmPlaysStoredBytesAndKeepsItsOwnCopy) {
    Fixture f;
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(7, mfPCM22050, 600));
    const auto p = PreparePlayback(*f.image, 1, *f.buf);
    ASSERT_TRUE(p.has_value());
    const std::vector<std::uint8_t> stored(f.image->begin() + 7 * PAGE_SIZE, f.image->begin() + 7 * PAGE_SIZE + 600);
    EXPECT_EQ(std::vector<std::uint8_t>(p->wav.begin() + 44, p->wav.end()), stored);
    // Clearing the data area leaves the WAV unchanged, so it holds its own copy of the bytes.
    std::fill(f.image->begin() + DATA_OFFSET, f.image->end(), std::uint8_t{0});
    EXPECT_EQ(std::vector<std::uint8_t>(p->wav.begin() + 44, p->wav.end()), stored);
}

TEST(Playback, AdpcmDecodesFromResetAcrossPages) {
    Fixture f;
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(5, mfADPCM11025, 1000));
    TADPCMCoder coder;
    std::vector<std::uint8_t> want;
    for (int k = 0; k < 1000; ++k) {
        // Page 5 starts at DATA_OFFSET. A fresh coder decodes each byte high nibble first.
        const std::uint8_t b = (*f.image)[DATA_OFFSET + k];
        want.push_back(coder.Decode(b >> 4));
        want.push_back(coder.Decode(b & 15));
    }
    // The shared coder state is set and then disturbed by an encode between the two calls. Equal
    // results show that playback decodes from a reset coder.
    ADPCMState().SetState(12345, 60);  // whatever the coder held before
    const auto first = PreparePlayback(*f.image, 1, *f.buf);
    ADPCMEncode(-30000);
    const auto second = PreparePlayback(*f.image, 1, *f.buf);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::vector<std::uint8_t>(first->wav.begin() + 44, first->wav.end()), want);
    EXPECT_EQ(first->wav, second->wav);
}

struct PastEnd {
    int startPage;
    std::uint8_t format;
    std::uint32_t length;
    std::int64_t samples;
};

class EntryPastImage : public ::testing::TestWithParam<PastEnd> {};

TEST_P(EntryPastImage, PlaysOnlyWhatTheImageHolds) {
    const PastEnd& c = GetParam();
    Fixture f;
    WriteMsgEntry(*f.image, 0, TMsgEntry::Make(c.startPage, c.format, c.length));
    const auto p = PreparePlayback(*f.image, 1, *f.buf);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->samples, c.samples);
    // An empty result still comes back as a 44-byte header.
    EXPECT_EQ(p->wav.size(), static_cast<std::size_t>(44 + c.samples));
    EXPECT_EQ(p->durationMs, PlaybackDurationMs(c.samples, p->rate));
}

// Samples stop where the image ends. The image holds 6 pages from page 4090, which is 12 pages of
// samples for ADPCM, and one page from 4095. Starts at page 5000 or 0x3FFF play nothing. From page
// 5 the whole data area plays, and from page 0 the whole image plays.
INSTANTIATE_TEST_SUITE_P(Cases, EntryPastImage,
                         ::testing::Values(PastEnd{4090, mfPCM11025, 10000, 6 * PAGE_SIZE},
                                           PastEnd{4090, mfADPCM11025, 10000, 12 * PAGE_SIZE},
                                           PastEnd{4095, mfPCM22050, PAGE_SIZE, PAGE_SIZE},
                                           PastEnd{5000, mfADPCM11025, 10, 0}, PastEnd{0x3FFF, 3, 0xFFFFFF, 0},
                                           PastEnd{5, mfADPCM11025, 0xFFFFFF, 2 * std::int64_t{DATA_SIZE}},
                                           PastEnd{0, mfADPCM11025, 0xFFFFFF, 2 * std::int64_t{IMAGE_SIZE}}));
