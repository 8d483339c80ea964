#include "editor/core/ADPCM.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorlak {

constexpr std::array<std::int16_t, 89> StepTable = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767,
};

constexpr std::array<std::int8_t, 16> IndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

void TADPCMCoder::SetState(std::int32_t Predicted, int StepIndex) {
    predicted_ = std::clamp(Predicted, ADPCM_PREDICTED_MIN, ADPCM_PREDICTED_MAX);
    stepIndex_ = static_cast<std::int8_t>(std::clamp(StepIndex, 0, 88));
}

std::uint8_t TADPCMCoder::Decode(std::uint8_t Code) {
    Code &= 0x0F;
    const std::int32_t step = static_cast<std::uint16_t>(StepTable[stepIndex_]);
    std::int32_t vpdiff = step >> 3;
    if (Code & 4) vpdiff += step;
    if (Code & 2) vpdiff += step >> 1;
    if (Code & 1) vpdiff += step >> 2;
    Advance(Code, vpdiff);
    return static_cast<std::uint8_t>((predicted_ + 32768) >> 8);
}

namespace {

// The block coder's step state in one register: the step index in the high 32 bits, its step in the low.
constexpr std::uint64_t StepState(int StepIndex) {
    return (static_cast<std::uint64_t>(StepIndex) << 32) | static_cast<std::uint16_t>(StepTable[StepIndex]);
}

// Per step index, the step state after each move the index can make: -1 (codes 0..3), +2, +4, +6,
// +8 (codes 4..7), held to 0..88. A row fills one cache line.
struct alignas(64) NextStates {
    std::array<std::uint64_t, 8> move{};
};
constexpr std::array<NextStates, 89> kNextStates = [] {
    std::array<NextStates, 89> rows{};
    constexpr std::array<int, 5> moves = {IndexTable[0], IndexTable[4], IndexTable[5], IndexTable[6], IndexTable[7]};
    for (int i = 0; i < 89; ++i)
        for (std::size_t k = 0; k < moves.size(); ++k) {
            rows[i].move[k] = StepState(std::clamp(i + moves[k], 0, 88));
        }
    return rows;
}();

// The chain from one sample to the next is the difference, its magnitude, a subtract and a
// conditional move per code bit, and the new predicted value. Left to themselves, GCC and Clang turn
// the choices below into branches on the sign and the code bits, which no predictor can foresee in
// general, or into a load from a chosen address, which puts a load into that chain; on x86-64 the
// conditional moves are therefore written out (unless VORLAK_ADPCM_NO_ASM asks for the portable
// path, which the sanitizer build tests).
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(VORLAK_ADPCM_NO_ASM)
#define VORLAK_ADPCM_CMOV 1
#endif

// Rest = Value >= Part ? Value - Part : Value; returns 1 when Part came off. Both are at least 0.
inline std::uint8_t TakeOff(std::int32_t Value, std::int32_t Part, std::int32_t& Rest) {
#ifdef VORLAK_ADPCM_CMOV
    std::uint8_t taken;
    asm("mov %k[v], %k[r]\n\tsub %k[p], %k[r]\n\tcmovb %k[v], %k[r]\n\tsetae %b[t]"
        : [r] "=&r"(Rest), [t] "=&q"(taken)
        : [v] "r"(Value), [p] "r"(Part)
        : "cc");
    return taken;
#else
    const bool taken = Value >= Part;
    Rest = taken ? Value - Part : Value;
    return taken ? 1 : 0;
#endif
}

// (First, Second) = Taken ? (IfTaken1, IfTaken2) : (First, Second), on one test.
inline void Choose2(std::uint8_t Taken, std::uint64_t IfTaken1, std::uint64_t IfTaken2, std::uint64_t& First,
                    std::uint64_t& Second) {
#ifdef VORLAK_ADPCM_CMOV
    asm("test %b[t], %b[t]\n\tcmovne %[x1], %[o1]\n\tcmovne %[x2], %[o2]"
        : [o1] "+r"(First), [o2] "+r"(Second)
        : [t] "q"(Taken), [x1] "r"(IfTaken1), [x2] "r"(IfTaken2)
        : "cc");
#else
    if (Taken != 0) {
        First = IfTaken1;
        Second = IfTaken2;
    }
#endif
}

// Taken ? IfTaken : Otherwise.
inline std::uint64_t Choose(std::uint8_t Taken, std::uint64_t IfTaken, std::uint64_t Otherwise) {
#ifdef VORLAK_ADPCM_CMOV
    asm("test %b[t], %b[t]\n\tcmovne %[x], %[o]" : [o] "+r"(Otherwise) : [t] "q"(Taken), [x] "r"(IfTaken) : "cc");
    return Otherwise;
#else
    return Taken ? IfTaken : Otherwise;
#endif
}

// |Sample - Predicted|: both differences at once, then the non-negative one.
inline std::int32_t Distance(std::int32_t Sample, std::int32_t Predicted) {
#ifdef VORLAK_ADPCM_CMOV
    std::int32_t distance, below;
    asm("mov %k[s], %k[d]\n\tsub %k[p], %k[d]\n\tmov %k[p], %k[b]\n\tsub %k[s], %k[b]\n\tcmovg %k[b], %k[d]"
        : [d] "=&r"(distance), [b] "=&r"(below)
        : [s] "r"(Sample), [p] "r"(Predicted)
        : "cc");
    return distance;
#else
    return Sample < Predicted ? Predicted - Sample : Sample - Predicted;
#endif
}

// Value < 0 ? IfNegative : Otherwise.
inline std::int32_t ChooseBySign(std::int32_t Value, std::int32_t IfNegative, std::int32_t Otherwise) {
#ifdef VORLAK_ADPCM_CMOV
    asm("test %k[v], %k[v]\n\tcmovs %k[n], %k[o]" : [o] "+r"(Otherwise) : [v] "r"(Value), [n] "r"(IfNegative) : "cc");
    return Otherwise;
#else
    return Value < 0 ? IfNegative : Otherwise;
#endif
}

// Out of line, so that the rare hold stays a predicted branch off the chain instead of a
// conditional move on it.
[[gnu::noinline]] std::int32_t HoldPredicted(std::int32_t Predicted) {
    return std::clamp(Predicted, ADPCM_PREDICTED_MIN, ADPCM_PREDICTED_MAX);
}

// Encode's arithmetic, rearranged. With Diff = |Sample - Predicted| and Rest what is left of it once
// the step parts of the code are taken off, vpdiff = step/8 + Diff - Rest, so the new predicted
// value is Sample + step/8 - Rest when the sample is at or above the predicted value, and
// Sample - step/8 + Rest when it is below.
[[gnu::always_inline]] inline std::uint8_t EncodeFast(std::int32_t Sample, std::int32_t& Predicted,
                                                      std::uint64_t& State) {
    const std::int32_t step = static_cast<std::int32_t>(static_cast<std::uint32_t>(State));
    const std::array<std::uint64_t, 8>& next = kNextStates[State >> 32].move;
    const std::int32_t signedDiff = Sample - Predicted;
    std::int32_t rest1 = 0, rest2 = 0, rest = 0;
    const std::uint8_t bit4 = TakeOff(Distance(Sample, Predicted), step, rest1);
    const std::uint8_t bit2 = TakeOff(rest1, step >> 1, rest2);
    const std::uint8_t bit1 = TakeOff(rest2, step >> 2, rest);
    std::int32_t p = ChooseBySign(signedDiff, Sample - (step >> 3) + rest, Sample + (step >> 3) - rest);
    if (static_cast<std::uint32_t>(p - ADPCM_PREDICTED_MIN) >
        static_cast<std::uint32_t>(ADPCM_PREDICTED_MAX - ADPCM_PREDICTED_MIN)) [[unlikely]]
        p = HoldPredicted(p);
    Predicted = p;
    // The next state: down for codes 0..3, otherwise up by 2, 4, 6 or 8 as bit2 and bit1 say.
    std::uint64_t up26 = next[1], up48 = next[2];
    Choose2(bit2, next[3], next[4], up26, up48);
    std::uint64_t even = next[0], odd = next[0];
    Choose2(bit4, up26, up48, even, odd);
    State = Choose(bit1, odd, even);
    const std::uint32_t sign = static_cast<std::uint32_t>(signedDiff) >> 31;
    return static_cast<std::uint8_t>((sign << 3) | (bit4 << 2) | (bit2 << 1) | bit1);
}

}  // namespace

template <class SampleLoad>
void TADPCMCoder::EncodePairs(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out, SampleLoad Load) {
    std::int32_t predicted = predicted_;
    std::uint64_t state = StepState(stepIndex_);
    for (std::size_t i = 0; i < Pairs; ++i) {
        const std::uint8_t hi = EncodeFast(Load(In, 2 * i), predicted, state);
        const std::uint8_t lo = EncodeFast(Load(In, 2 * i + 1), predicted, state);
        Out[i] = static_cast<std::uint8_t>((hi << 4) | lo);
    }
    predicted_ = predicted;
    stepIndex_ = static_cast<std::int8_t>(state >> 32);
}

void TADPCMCoder::EncodePairs16(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out) {
    EncodePairs(In, Pairs, Out, [](const std::uint8_t* Bytes, std::size_t K) -> std::int32_t {
        std::uint16_t word = 0;
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&word, Bytes + 2 * K, sizeof word);  // one load
        else
            word = static_cast<std::uint16_t>(Bytes[2 * K] | (Bytes[2 * K + 1] << 8));
        return static_cast<std::int16_t>(word);
    });
}

void TADPCMCoder::EncodePairs8(const std::uint8_t* In, std::size_t Pairs, std::uint8_t* Out) {
    EncodePairs(In, Pairs, Out,
                [](const std::uint8_t* Bytes, std::size_t K) -> std::int32_t { return (Bytes[K] - 128) * 256; });
}

TADPCMCoder& ADPCMState() {
    static TADPCMCoder state;
    return state;
}

void ADPCMReset() { ADPCMState().Reset(); }

std::uint8_t ADPCMEncode(std::int16_t Sample) { return ADPCMState().Encode(Sample); }

std::uint8_t ADPCMDecode(std::uint8_t Code) { return ADPCMState().Decode(Code); }

}  // namespace vorlak
