/*
 * Tests the ADPCM coder: its step and index tables, a hand-traced run of four samples, the global
 * routines that share one state and pack two 4-bit codes per byte, and the limits of ±32767 on the
 * predicted value and 0..88 on the step index. Each TADPCMCoder keeps its own predicted value and
 * step index, and a decoder fed an encoder's codes must reach the same pair after every code. The
 * block routines EncodePairs8 and EncodePairs16 are checked against Encode called once per sample,
 * over chunks of random length, so the state carried from one call to the next is tested as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "editor/core/ADPCM.h"

using namespace vorlak;

// The step table must rise strictly, and the index table's second eight entries must repeat its
// first eight, so a code's sign bit never changes how the step index moves.
TEST(ADPCMTables, PublishedValues) {
    EXPECT_EQ(StepTable.front(), 7);
    EXPECT_EQ(StepTable[1], 8);
    EXPECT_EQ(StepTable[44], 494);
    EXPECT_EQ(StepTable.back(), 32767);
    for (std::size_t k = 1; k < StepTable.size(); ++k) EXPECT_GT(StepTable[k], StepTable[k - 1]);
    const std::array<std::int8_t, 8> half = {-1, -1, -1, -1, 2, 4, 6, 8};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(IndexTable[k], half[k % 8]);
}

// One row of the traced run: the input sample, the code Encode must return, and the predicted
// value and step index after that code.
struct Step {
    std::int16_t sample;
    std::uint8_t code;
    std::int32_t predicted;
    int stepIndex;
};

TEST(ADPCM, EncodesAndDecodesWorkedVector) {
    // From predicted 0 and index 0, code 7 adds 11, and the next two codes add 30 and 63 as the
    // index climbs by 8 each time; code 15 for -1000 then subtracts 136, giving -32. Decode
    // returns (predicted + 32768) >> 8, so 11 gives 32779 >> 8 = 128 and -32 gives 127.
    const std::vector<Step> steps = {{1000, 7, 11, 8}, {1000, 7, 41, 16}, {1000, 7, 104, 24}, {-1000, 15, -32, 32}};
    const std::vector<std::uint8_t> decoded = {128, 128, 128, 127};
    TADPCMCoder enc, dec;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        EXPECT_EQ(enc.Encode(steps[k].sample), steps[k].code) << k;
        EXPECT_EQ(enc.Predicted(), steps[k].predicted) << k;
        EXPECT_EQ(enc.StepIndex(), steps[k].stepIndex) << k;
        EXPECT_EQ(dec.Decode(steps[k].code), decoded[k]) << k;
        EXPECT_EQ(dec.Predicted(), steps[k].predicted) << k;
        EXPECT_EQ(dec.StepIndex(), steps[k].stepIndex) << k;
    }
}

// The global routines share one coder state, so ADPCMReset must run before encoding and again
// before decoding. The first sample goes in the high nibble: 7 << 4 | 15 gives 0x7F.
TEST(ADPCM, GlobalRoutinesPackPairIntoByte) {
    ADPCMReset();
    const std::uint8_t byte = static_cast<std::uint8_t>((ADPCMEncode(1000) << 4) | ADPCMEncode(-1000));
    EXPECT_EQ(byte, 0x7F);
    ADPCMReset();
    EXPECT_EQ(ADPCMDecode(byte >> 4), 128);
    EXPECT_EQ(ADPCMDecode(byte & 0x0F), 127);
    ADPCMReset();
    EXPECT_EQ(ADPCMState().Predicted(), 0);
    EXPECT_EQ(ADPCMState().StepIndex(), 0);
}

// Reset sets an earlier state back to 0 and 0. Code 0 then leaves predicted at 0, and the index,
// which code 0 lowers by one, is held at 0.
TEST(ADPCM, CodeZeroAfterResetKeepsState) {
    TADPCMCoder c;
    c.SetState(500, 40);
    c.Reset();
    EXPECT_EQ(c.Decode(0), 128);
    EXPECT_EQ(c.Predicted(), 0);
    EXPECT_EQ(c.StepIndex(), 0);
}

// A difference of zero still gives code 0, and decoding that code adds part of the step: predicted
// goes from 104 to 113 while the index drops by one to 23.
TEST(ADPCM, SampleEqualToPredictionStillMovesUp) {
    TADPCMCoder c;
    c.SetState(104, 24);
    EXPECT_EQ(c.Encode(104), 0);
    EXPECT_EQ(c.Predicted(), 113);
    EXPECT_EQ(c.StepIndex(), 23);
}

// A constant full-scale input held for eleven samples: the code of the first ten, the code of the
// eleventh, and the predicted value and last decoded byte at the end.
struct ExtremeRun {
    std::int16_t sample;
    std::uint8_t runCode;
    std::uint8_t lastCode;
    std::int32_t predicted;
    std::uint8_t lastDecoded;
};

class ADPCMExtremes : public ::testing::TestWithParam<ExtremeRun> {};

TEST_P(ADPCMExtremes, ClampsAndDecodesAlike) {
    const ExtremeRun& r = GetParam();
    TADPCMCoder enc, dec;
    std::uint8_t last = 0;
    // Ten codes of magnitude 7 raise the index by 8 each, from 0 to 80. The eleventh code, 10 or
    // 2, has magnitude 2, whose IndexTable entry of -1 leaves 79.
    for (int k = 0; k < 11; ++k) {
        const std::uint8_t code = enc.Encode(r.sample);
        EXPECT_EQ(code, k < 10 ? r.runCode : r.lastCode) << k;
        last = dec.Decode(code);
        EXPECT_EQ(dec.Predicted(), enc.Predicted());
        EXPECT_EQ(dec.StepIndex(), enc.StepIndex());
    }
    EXPECT_EQ(enc.Predicted(), r.predicted);
    EXPECT_EQ(enc.StepIndex(), 79);
    EXPECT_EQ(last, r.lastDecoded);
}

// Predicted stops at -32767 rather than -32768, so the bottom decodes to (-32767 + 32768) >> 8 = 0
// and the top, 32767, to 255.
INSTANTIATE_TEST_SUITE_P(Runs, ADPCMExtremes,
                         ::testing::Values(ExtremeRun{-32768, 15, 10, -32767, 0}, ExtremeRun{32767, 7, 2, 32767, 255}));

struct IndexRun {
    std::uint8_t code;
    int stepIndex;
};

class ADPCMIndexRuns : public ::testing::TestWithParam<IndexRun> {};

TEST_P(ADPCMIndexRuns, StepIndexStaysInRange) {
    TADPCMCoder c;
    for (int k = 0; k < 200; ++k) {
        c.Decode(GetParam().code);
        ASSERT_GE(c.StepIndex(), 0);
        ASSERT_LE(c.StepIndex(), 88);
        ASSERT_GE(c.Predicted(), -32767);
        ASSERT_LE(c.Predicted(), 32767);
    }
    EXPECT_EQ(c.StepIndex(), GetParam().stepIndex);
}

// Code 0 and code 8, which is the sign bit alone, keep lowering the index and hold it at 0. Codes
// 7 and 15 raise it by 8 each time and hold it at 88.
INSTANTIATE_TEST_SUITE_P(Runs, ADPCMIndexRuns,
                         ::testing::Values(IndexRun{0, 0}, IndexRun{7, 88}, IndexRun{15, 88}, IndexRun{8, 0}));

// Uniform noise over the whole 16-bit range, from a fixed seed. Besides matching the encoder's
// state, the decoder's byte must follow the output formula, and predicted must never reach -32768.
TEST(ADPCM, DecoderTracksEncoderOnNoise) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    TADPCMCoder enc, dec;
    for (int k = 0; k < 20000; ++k) {
        const std::uint8_t code = enc.Encode(static_cast<std::int16_t>(dist(rng)));
        ASSERT_LT(code, 16);
        const std::uint8_t out = dec.Decode(code);
        ASSERT_EQ(dec.Predicted(), enc.Predicted());
        ASSERT_EQ(dec.StepIndex(), enc.StepIndex());
        ASSERT_EQ(out, static_cast<std::uint8_t>((enc.Predicted() + 32768) >> 8));
        ASSERT_NE(enc.Predicted(), -32768);
    }
}

// The block coder against Encode sample by sample, on inputs that drive the coder to its edges:
// the predicted value held at -32767 and 32767, the step index at 0 and at 88.
enum class SignalKind { Noise, FullScaleRuns, BurstsAndSilence, Quiet, EdgeValues };

// Gives sample K of one of five signals: raw generator output cut to 16 bits, runs of 37 samples
// alternating between 32767 and -32768, 400 noise samples at the start of every 3000 with silence
// after them, small values from -3 to 3, or a random pick among seven boundary values.
std::int16_t SignalSample(SignalKind Kind, std::mt19937& Rng, std::size_t K) {
    switch (Kind) {
        case SignalKind::Noise:
            return static_cast<std::int16_t>(Rng());
        case SignalKind::FullScaleRuns:
            return ((K / 37) % 2 == 0) ? std::int16_t{32767} : std::int16_t{-32768};
        case SignalKind::BurstsAndSilence:
            return (K % 3000) < 400 ? static_cast<std::int16_t>(Rng()) : std::int16_t{0};
        case SignalKind::Quiet:
            return static_cast<std::int16_t>(static_cast<int>(Rng() % 7) - 3);
        case SignalKind::EdgeValues: {
            constexpr std::array<std::int16_t, 7> edges = {-32768, -32767, -1, 0, 1, 32766, 32767};
            return edges[Rng() % edges.size()];
        }
    }
    // Reached only for a value outside the five enumerators.
    return 0;
}

// wide selects 16-bit little-endian input for EncodePairs16; otherwise the input is 8-bit, offset
// by 128, for EncodePairs8.
struct BlockCase {
    SignalKind kind;
    bool wide;
};

class ADPCMBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ADPCMBlocks, MatchEncodeSampleBySample) {
    const BlockCase& c = GetParam();
    // Seeding by kind and width gives each of the ten cases its own sequence.
    std::mt19937 rng(static_cast<unsigned>(c.kind) * 2 + (c.wide ? 1 : 0));
    constexpr std::size_t kPairs = 60000;
    std::vector<std::int16_t> samples(2 * kPairs);
    std::vector<std::uint8_t> input(samples.size() * (c.wide ? 2 : 1));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const std::int16_t s = SignalSample(c.kind, rng, k);
        if (c.wide) {
            samples[k] = s;
            input[2 * k] = static_cast<std::uint8_t>(s & 0xFF);
            input[2 * k + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
        } else {
            // Narrow input keeps only the high byte, and the reference sample is rebuilt from that
            // byte, so both coders see the same value: -32768 becomes byte 0 and returns as
            // -32768, while 32767 becomes byte 255 and returns as 32512.
            input[k] = static_cast<std::uint8_t>((s >> 8) + 128);
            samples[k] = static_cast<std::int16_t>((input[k] - 128) * 256);
        }
    }
    // The four starting states put the predicted value and the step index at their limits from the
    // first pair on.
    const std::array<std::pair<std::int32_t, int>, 4> starts = {{{0, 0}, {32767, 88}, {-32767, 88}, {-32767, 0}}};
    bool sawBottom = false, sawTop = false, sawIndex0 = false, sawIndex88 = false;
    for (const auto& [predicted, stepIndex] : starts) {
        TADPCMCoder block, single;
        block.SetState(predicted, stepIndex);
        single.SetState(predicted, stepIndex);
        std::size_t pair = 0;
        while (pair < kPairs) {
            // Chunks run from 0 to 699 pairs and are cut to what remains, so empty calls occur,
            // chunk borders fall in varied places, and the block coder must carry its state
            // between calls.
            const std::size_t n = std::min<std::size_t>(rng() % 700, kPairs - pair);
            // Each buffer holds one byte more than n and is filled with 0xA5, so a write past the
            // n-th output byte shows as a mismatch.
            std::vector<std::uint8_t> got(n + 1, 0xA5), want(n + 1, 0xA5);
            if (c.wide)
                block.EncodePairs16(&input[4 * pair], n, got.data());
            else
                block.EncodePairs8(&input[2 * pair], n, got.data());
            for (std::size_t i = 0; i < n; ++i) {
                // Each pair packs its earlier sample in the high nibble.
                const int hi = single.Encode(samples[2 * (pair + i)]);
                const int lo = single.Encode(samples[2 * (pair + i) + 1]);
                want[i] = static_cast<std::uint8_t>((hi << 4) | lo);
                sawBottom |= single.Predicted() == ADPCM_PREDICTED_MIN;
                sawTop |= single.Predicted() == ADPCM_PREDICTED_MAX;
                sawIndex0 |= single.StepIndex() == 0;
                sawIndex88 |= single.StepIndex() == 88;
            }
            ASSERT_EQ(got, want) << "pairs " << pair << ".." << pair + n;
            ASSERT_EQ(block.Predicted(), single.Predicted()) << pair;
            ASSERT_EQ(block.StepIndex(), single.StepIndex()) << pair;
            pair += n;
        }
    }
    // The edges were met where the input leads there.
    if (c.kind == SignalKind::FullScaleRuns) {
        // Narrow samples top out at 32512, so reaching 32767 is required only for wide input.
        EXPECT_TRUE(sawBottom && sawIndex88 && (sawTop || !c.wide));
    }
    if (c.kind == SignalKind::BurstsAndSilence || (c.kind == SignalKind::Quiet && c.wide)) {
        EXPECT_TRUE(sawIndex0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ADPCMBlocks,
    ::testing::Values(BlockCase{SignalKind::Noise, true}, BlockCase{SignalKind::Noise, false},
                      BlockCase{SignalKind::FullScaleRuns, true}, BlockCase{SignalKind::FullScaleRuns, false},
                      BlockCase{SignalKind::BurstsAndSilence, true}, BlockCase{SignalKind::BurstsAndSilence, false},
                      BlockCase{SignalKind::Quiet, true}, BlockCase{SignalKind::Quiet, false},
                      BlockCase{SignalKind::EdgeValues, true}, BlockCase{SignalKind::EdgeValues, false}));
