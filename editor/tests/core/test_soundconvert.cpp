/*
 * Checks how 8-bit mono sound is read and converted. A WAV image from BuildWavImage is read back
 * by ParseWav8Mono, and ConvertFrames turns 8-bit samples into frames of another sample kind,
 * channel count and rate. The conversion tests go through Frames, which asks for Count frames
 * starting at output frame First. ConvertedFrameCount gives how many frames a sound yields, and
 * any frames asked for past that come back as silence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/core/SoundConvert.h"
#include "editor/core/WAVFiles.h"

using namespace vorlak;

namespace {

template <typename T>
std::vector<T> Frames(const std::vector<std::uint8_t>& Samples, std::uint32_t SrcRate, TOutputFormat Format,
                      std::int64_t First, std::int64_t Count) {
    // The span's size alone tells ConvertFrames how many frames to write, so it must hold exactly
    // Count whole frames of the format.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Count * BytesPerFrame(Format)));
    ConvertFrames(Samples, SrcRate, Format, First, bytes);
    std::vector<T> out(bytes.size() / sizeof(T));
    // The bytes are copied rather than cast, so they are read as T without alignment or aliasing
    // trouble.
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

}  // namespace

TEST(ParseWav, GivesBackTheSamplesAndRateOfTheEditorsImage) {
    const std::vector<std::uint8_t> samples = {0, 128, 255, 7, 9};
    const auto wav = BuildWavImage(samples, 22050);
    const auto sound = ParseWav8Mono(wav);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->rate, 22050u);
    EXPECT_EQ(std::vector<std::uint8_t>(sound->samples.begin(), sound->samples.end()), samples);
}

TEST(ParseWav, DataChunkClaimingMoreThanPresentIsCut) {
    auto wav = BuildWavImage(std::vector<std::uint8_t>(10, 1), 11025);
    // The 44-byte header stays, with 4 of the 10 samples, while the data chunk still claims 10.
    wav.resize(44 + 4);
    const auto sound = ParseWav8Mono(wav);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->samples.size(), 4u);
}

TEST(ParseWav, RefusesWhatIsNotMono8BitPcm) {
    const auto good = BuildWavImage(std::vector<std::uint8_t>(4, 1), 11025);
    // offset and value: not RIFF, not WAVE, format tag 3, two channels, rate 0, 16 bits, no "fmt "
    const std::pair<std::size_t, std::uint32_t> breaks[] = {{0, 'X'}, {8, 'X'}, {20, 3},  {22, 2},
                                                            {24, 0},  {34, 16}, {12, 'x'}};
    for (auto [at, value] : breaks) {
        auto wav = good;
        wav[at] = static_cast<std::uint8_t>(value);
        // 11025 has a nonzero second byte, so zeroing byte 24 alone would leave a nonzero rate.
        if (at == 24) wav[25] = wav[26] = wav[27] = 0;
        EXPECT_FALSE(ParseWav8Mono(wav)) << "byte " << at;
    }
    // Twenty bytes end just before the format tag.
    EXPECT_FALSE(ParseWav8Mono(std::span(good).first(20)));
}

TEST(ConvertFrames, SameRateKeepsEverySampleOnEachScale) {
    const std::vector<std::uint8_t> s = {0, 64, 128, 255};
    EXPECT_EQ(ConvertedFrameCount(4, 11025, 11025), 4);
    EXPECT_EQ(Frames<std::uint8_t>(s, 11025, {TSampleKind::UInt8, 1, 11025}, 0, 4), s);
    // Samples are centred on 128 and scaled up: (0-128)*256 = -32768 and (255-128)*256 = 32512.
    // Floats are (s-128)/128, and 32-bit ints are (s-128)*2^24.
    EXPECT_EQ(Frames<std::int16_t>(s, 11025, {TSampleKind::Int16, 1, 11025}, 0, 4),
              (std::vector<std::int16_t>{-32768, -16384, 0, 32512}));
    EXPECT_EQ(Frames<float>(s, 11025, {TSampleKind::Float, 1, 11025}, 0, 4),
              (std::vector<float>{-1.0f, -0.5f, 0.0f, 127.0f / 128.0f}));
    EXPECT_EQ(Frames<std::int32_t>(s, 11025, {TSampleKind::Int32, 1, 11025}, 0, 2),
              (std::vector<std::int32_t>{-2147483647 - 1, -1073741824}));
}

TEST(ConvertFrames, EveryChannelCarriesTheSample) {
    const std::vector<std::uint8_t> s = {0, 255};
    EXPECT_EQ(Frames<std::int16_t>(s, 11025, {TSampleKind::Int16, 2, 11025}, 0, 2),
              (std::vector<std::int16_t>{-32768, -32768, 32512, 32512}));
}

TEST(ConvertFrames, UpsamplingInterpolatesBetweenNeighbours) {
    // 11025 -> 44100: four output frames per sample, a quarter step each.
    const std::vector<std::uint8_t> s = {128, 132, 124};
    EXPECT_EQ(ConvertedFrameCount(3, 11025, 44100), 9);
    // 128, 132 and 124 become 0, 1024 and -1024. Steps of 256 climb to 1024, then steps of -512
    // fall to -1024.
    EXPECT_EQ(Frames<std::int16_t>(s, 11025, {TSampleKind::Int16, 1, 44100}, 0, 9),
              (std::vector<std::int16_t>{0, 256, 512, 768, 1024, 512, 0, -512, -1024}));
}

TEST(ConvertFrames, DownsamplingTakesEveryOtherSample) {
    const std::vector<std::uint8_t> s = {10, 20, 30, 40, 50};
    // (5-1)*11025/22050+1 = 3, so the output lands on source samples 0, 2 and 4.
    EXPECT_EQ(ConvertedFrameCount(5, 22050, 11025), 3);
    EXPECT_EQ(Frames<std::uint8_t>(s, 22050, {TSampleKind::UInt8, 1, 11025}, 0, 3),
              (std::vector<std::uint8_t>{10, 30, 50}));
}

TEST(ConvertFrames, StretchesJoinUpAndSilenceFollowsTheEnd) {
    std::vector<std::uint8_t> s(1000);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] = static_cast<std::uint8_t>(k * 37);
    const TOutputFormat fmt{TSampleKind::Float, 2, 48000};
    const std::int64_t total = ConvertedFrameCount(1000, 11025, 48000);
    EXPECT_EQ(total, 999 * 48000 / 11025 + 1);
    const auto whole = Frames<float>(s, 11025, fmt, 0, total + 3);
    std::vector<float> pieces;
    // Pieces of 97 frames, running 3 frames past the end, must match one whole call, so each frame
    // depends only on its own index.
    for (std::int64_t first = 0; first < total + 3; first += 97) {
        const auto part = Frames<float>(s, 11025, fmt, first, std::min<std::int64_t>(97, total + 3 - first));
        pieces.insert(pieces.end(), part.begin(), part.end());
    }
    EXPECT_EQ(pieces, whole);
    // The 3 frames behind the end, with 2 channels each, are 0.0.
    for (std::int64_t k = total * 2; k < (total + 3) * 2; ++k) EXPECT_EQ(whole[k], 0.0f);
}

TEST(ConvertFrames, LargestFragmentToFastDeviceDoesNotOverflow) {
    const std::int64_t n = 2 * 2160048;
    // (n-1)*192000 is about 8.3e11, which is beyond 32 bits.
    EXPECT_EQ(ConvertedFrameCount(n, 11025, 192000), (n - 1) * 192000 / 11025 + 1);
    std::vector<std::uint8_t> s(static_cast<std::size_t>(n), 200);
    const auto last =
        Frames<std::uint8_t>(s, 11025, {TSampleKind::UInt8, 1, 192000}, ConvertedFrameCount(n, 11025, 192000) - 1, 2);
    // The last frame still carries 200, and the frame behind the end is silence, which is 128 on
    // the unsigned scale.
    EXPECT_EQ(last, (std::vector<std::uint8_t>{200, 128}));
}
