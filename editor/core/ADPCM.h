#pragma once
// 4-bit IMA ADPCM coder. The predicted value is clamped to -32767 at the bottom.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlak {

extern const std::array<std::int16_t, 89> StepTable;
// Bounds of the predicted value: -32767, not -32768, at the bottom.
inline constexpr std::int32_t ADPCM_PREDICTED_MIN = -32767;
inline constexpr std::int32_t ADPCM_PREDICTED_MAX = 32767;
extern const std::array<std::int8_t, 16> IndexTable;

// One coder state (Predicted, StepIndex). Reset once per fragment, then one call per sample.
class TADPCMCoder {
  public:
    void Reset() {
        predicted_ = 0;
        stepIndex_ = 0;
    }
    // Signed 16-bit sample -> 4-bit code (0..15).
    std::uint8_t Encode(std::int16_t Sample);
    // 4-bit code (only the low four bits count) -> unsigned 8-bit sample.
    std::uint8_t Decode(std::uint8_t Code);
    // The same coding as Encode over a block, two samples into each output byte (the earlier in the
    // high nibble), the state running on: Pairs pairs of signed 16-bit little-endian samples from In
    // (4 x Pairs bytes), or of unsigned 8-bit samples (2 x Pairs bytes, each as (byte - 128) x 256),
    // into Out (Pairs bytes). The same bytes and state as Encode sample by sample, in a shorter chain
    // of steps from one sample to the next.
    void EncodePairs16(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out);
    void EncodePairs8(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out);

    std::int32_t Predicted() const { return predicted_; }
    std::int8_t StepIndex() const { return stepIndex_; }
    // Puts the coder into a given state; Predicted is clamped to -32767..32767, StepIndex to 0..88.
    void SetState(std::int32_t Predicted, int StepIndex);

  private:
    void Advance(std::uint8_t Code, std::int32_t Vpdiff);
    template <class SampleLoad>
    void EncodePairs(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out, SampleLoad Load);

    std::int32_t predicted_ = 0;
    std::int8_t stepIndex_ = 0;
};

// Inline, so that a caller's loop over many samples keeps the state in registers.
inline std::uint8_t TADPCMCoder::Encode(std::int16_t Sample) {
    std::int32_t step = static_cast<std::uint16_t>(StepTable[stepIndex_]);
    std::int32_t diff = std::int32_t{Sample} - predicted_;
    std::uint8_t code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    std::int32_t vpdiff = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 2;
        diff -= step;
        vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
        code |= 1;
        vpdiff += step;
    }
    Advance(code, vpdiff);
    return code;
}

inline void TADPCMCoder::Advance(std::uint8_t Code, std::int32_t Vpdiff) {
    const std::int32_t p = (Code & 8) ? predicted_ - Vpdiff : predicted_ + Vpdiff;
    predicted_ = std::clamp(p, ADPCM_PREDICTED_MIN, ADPCM_PREDICTED_MAX);
    stepIndex_ = static_cast<std::int8_t>(std::clamp(stepIndex_ + IndexTable[Code], 0, 88));
}

// The editor's one coder state, served by the three routines below.
TADPCMCoder& ADPCMState();
void ADPCMReset();
std::uint8_t ADPCMEncode(std::int16_t Sample);
std::uint8_t ADPCMDecode(std::uint8_t Code);

}  // namespace vorlak
