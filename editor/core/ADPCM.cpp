#include "editor/core/ADPCM.h"

#include <algorithm>

namespace vorlak {

const std::array<std::int16_t, 89> StepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

const std::array<std::int8_t, 16> IndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

void TADPCMCoder::SetState(std::int32_t Predicted, int StepIndex) {
    Predicted_ = std::clamp(Predicted, ADPCM_PREDICTED_MIN, ADPCM_PREDICTED_MAX);
    StepIndex_ = static_cast<std::int8_t>(std::clamp(StepIndex, 0, 88));
}

std::uint8_t TADPCMCoder::Decode(std::uint8_t Code) {
    Code &= 0x0F;
    const std::int32_t step = static_cast<std::uint16_t>(StepTable[StepIndex_]);
    std::int32_t vpdiff = step >> 3;
    if (Code & 4) vpdiff += step;
    if (Code & 2) vpdiff += step >> 1;
    if (Code & 1) vpdiff += step >> 2;
    Advance(Code, vpdiff);
    return static_cast<std::uint8_t>((Predicted_ + 32768) >> 8);
}

TADPCMCoder& ADPCMState() {
    static TADPCMCoder state;
    return state;
}

void ADPCMReset() { ADPCMState().Reset(); }

std::uint8_t ADPCMEncode(std::int16_t Sample) { return ADPCMState().Encode(Sample); }

std::uint8_t ADPCMDecode(std::uint8_t Code) { return ADPCMState().Decode(Code); }

}  // namespace vorlak
