#pragma once
// What the sound output needs besides Qt: reading the samples back out of an in-memory WAV image,
// and turning mono unsigned 8-bit samples into the sample format, channel count and rate that an
// output device accepts (linear interpolation between neighbouring samples). The conversion works
// on any stretch of output frames, so a player can convert only what it is about to hand over.

#include <cstdint>
#include <optional>
#include <span>

namespace vorlak {

// The samples of a WAV image holding mono unsigned 8-bit PCM.
struct TWavSound {
    std::uint32_t rate = 0;
    std::span<const std::uint8_t> samples;  // points into the image
};

// Walks the RIFF chunks; nothing for anything other than mono 8-bit PCM with a rate above 0.
// A "data" chunk that claims more bytes than the image holds gives the bytes that are there.
std::optional<TWavSound> ParseWav8Mono(std::span<const std::uint8_t> Wav);

enum class TSampleKind { UInt8, Int16, Int32, Float };

struct TOutputFormat {
    TSampleKind kind = TSampleKind::UInt8;
    int channels = 1;  // every channel gets the same sample
    std::uint32_t rate = 0;
};

int BytesPerSample(TSampleKind Kind);
int BytesPerFrame(const TOutputFormat& Format);

// The number of output frames for N source samples: output frame k stands at source position
// k * SrcRate / DstRate, and the last one is the last that does not lie behind sample N - 1.
std::int64_t ConvertedFrameCount(std::int64_t N, std::uint32_t SrcRate, std::uint32_t DstRate);

// Fills Out with output frames First, First + 1, ... (Out.size() / BytesPerFrame of them), in the
// machine's byte order. Frames behind the end of the sound are silence.
void ConvertFrames(std::span<const std::uint8_t> Samples, std::uint32_t SrcRate, const TOutputFormat& Format,
                   std::int64_t First, std::span<std::uint8_t> Out);

}  // namespace vorlak
