#pragma once
// 4-bit IMA ADPCM coder. The predicted value is clamped to -32767 at the bottom.

#include <array>
#include <cstdint>

namespace vorlak {

extern const std::array<std::int16_t, 89> StepTable;
extern const std::array<std::int8_t, 16> IndexTable;

// One coder state (Predicted, StepIndex). Reset once per fragment, then one call per sample.
class TADPCMCoder {
  public:
    void Reset() {
        Predicted_ = 0;
        StepIndex_ = 0;
    }
    // Signed 16-bit sample -> 4-bit code (0..15).
    std::uint8_t Encode(std::int16_t Sample);
    // 4-bit code (only the low four bits count) -> unsigned 8-bit sample.
    std::uint8_t Decode(std::uint8_t Code);

    std::int32_t Predicted() const { return Predicted_; }
    std::int8_t StepIndex() const { return StepIndex_; }
    // Puts the coder into a given state; Predicted is clamped to -32767..32767, StepIndex to 0..88.
    void SetState(std::int32_t Predicted, int StepIndex);

  private:
    void Advance(std::uint8_t Code, std::int32_t Vpdiff);

    std::int32_t Predicted_ = 0;
    std::int8_t StepIndex_ = 0;
};

// The editor's one coder state, served by the three routines below.
TADPCMCoder& ADPCMState();
void ADPCMReset();
std::uint8_t ADPCMEncode(std::int16_t Sample);
std::uint8_t ADPCMDecode(std::uint8_t Code);

}  // namespace vorlak
