/*
 * Reads mono 8-bit PCM samples out of a WAV image and turns them into frames in another sample
 * kind, channel count and rate, using linear interpolation. ParseWav8Mono walks the RIFF chunks
 * and returns the rate plus a span into the image. ConvertedFrameCount fixes how many output
 * frames the sound has. ConvertFrames fills any window of those frames and pads the frames outside
 * it with silence. The little-endian readers at the top serve the parser, and Put/PutSample serve
 * the converter.
 */
#include "editor/core/SoundConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlak {

namespace {

std::uint32_t U32At(std::span<const std::uint8_t> B, std::size_t At) {
    // The top byte is widened to uint32 before the 24-bit shift because a uint8 otherwise promotes
    // to int, and shifting a byte of 128 or more by 24 would leave int's range.
    return B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) | (std::uint32_t{B[At + 3]} << 24);
}
std::uint16_t U16At(std::span<const std::uint8_t> B, std::size_t At) {
    return static_cast<std::uint16_t>(B[At] | (B[At + 1] << 8));
}
// Compares exactly four bytes, so the caller must make sure At + 4 does not pass the end of B.
bool IdIs(std::span<const std::uint8_t> B, std::size_t At, const char* Id) { return std::memcmp(&B[At], Id, 4) == 0; }

template <typename T>
void Put(std::uint8_t*& Out, T V) {
    // memcpy writes the value without requiring Out to be aligned for T, and advances the cursor
    // by its size.
    std::memcpy(Out, &V, sizeof V);
    Out += sizeof V;
}

// Value is a sample on the unsigned 8-bit scale (128 = silence), possibly between two steps.
void PutSample(std::uint8_t*& Out, TSampleKind Kind, double Value) {
    // For example, 255 centres to 127 and becomes 32512 as Int16; 0 centres to -128 and becomes
    // -32768 as Int16, -2^31 as Int32 and -1.0 as Float.
    const double centred = Value - 128.0;  // -128 .. 127
    switch (Kind) {
        case TSampleKind::UInt8:
            Put(Out, static_cast<std::uint8_t>(std::clamp(std::lround(Value), 0L, 255L)));
            break;
        case TSampleKind::Int16:
            Put(Out, static_cast<std::int16_t>(std::clamp(std::lround(centred * 256.0), -32768L, 32767L)));
            break;
        case TSampleKind::Int32:
            Put(Out,
                static_cast<std::int32_t>(std::clamp(std::llround(centred * 16777216.0), -2147483648LL, 2147483647LL)));
            break;
        case TSampleKind::Float:
            Put(Out, static_cast<float>(centred / 128.0));
            break;
    }
}

}  // namespace

std::optional<TWavSound> ParseWav8Mono(std::span<const std::uint8_t> Wav) {
    if (Wav.size() < 12 || !IdIs(Wav, 0, "RIFF") || !IdIs(Wav, 8, "WAVE")) return std::nullopt;
    std::optional<std::uint32_t> rate;
    std::size_t at = 12;
    // A chunk header needs 8 bytes. The check below keeps at from passing Wav.size(), so this
    // subtraction cannot wrap.
    while (Wav.size() - at >= 8) {
        const std::uint32_t size = U32At(Wav, at + 4);
        const std::size_t body = at + 8;
        // Caps a chunk that claims more bytes than remain in the image at what is actually there.
        const std::size_t present = std::min<std::size_t>(size, Wav.size() - body);
        if (IdIs(Wav, at, "fmt ")) {
            // The format fields are read at offsets 0 (format tag), 2 (channels), 4 (rate) and 14
            // (bits per sample), so a body shorter than 16 bytes is refused.
            if (present < 16) return std::nullopt;
            const bool pcm = U16At(Wav, body) == 1;
            const bool mono = U16At(Wav, body + 2) == 1;
            const bool eightBit = U16At(Wav, body + 14) == 8;
            const std::uint32_t r = U32At(Wav, body + 4);
            if (!pcm || !mono || !eightBit || r == 0) return std::nullopt;
            rate = r;
        } else if (IdIs(Wav, at, "data")) {
            // A data chunk that comes before any accepted fmt chunk gives no rate, so the image is
            // refused.
            if (!rate) return std::nullopt;
            return TWavSound{*rate, Wav.subspan(body, present)};
        }
        // A truncated chunk can only be the last one, so the walk stops there.
        if (present < size) break;
        // For example, a chunk at 12 with size 5 has its body at 20, and the next chunk starts at
        // 20 + 5 + 1 = 26.
        at = body + present + (size & 1);  // chunks are padded to an even length
        // The pad byte may lie beyond a short image; in that case no further chunk header can
        // follow.
        if (at > Wav.size()) break;
    }
    return std::nullopt;
}

int BytesPerSample(TSampleKind Kind) {
    switch (Kind) {
        case TSampleKind::UInt8:
            return 1;
        case TSampleKind::Int16:
            return 2;
        case TSampleKind::Int32:
        case TSampleKind::Float:
            return 4;
    }
    // Reached only for a value outside the four enumerators.
    return 1;
}

// A channel count of zero or below counts as one channel, here and in ConvertFrames.
int BytesPerFrame(const TOutputFormat& Format) { return BytesPerSample(Format.kind) * std::max(Format.channels, 1); }

std::int64_t ConvertedFrameCount(std::int64_t N, std::uint32_t SrcRate, std::uint32_t DstRate) {
    if (N <= 0 || SrcRate == 0 || DstRate == 0) return 0;
    // For example, N = 3 at 11025 Hz converted to 22050 Hz gives (2 * 22050) / 11025 + 1 = 5
    // frames, at source positions 0, 0.5, 1, 1.5 and 2.
    return (N - 1) * DstRate / SrcRate + 1;
}

void ConvertFrames(std::span<const std::uint8_t> Samples, std::uint32_t SrcRate, const TOutputFormat& Format,
                   std::int64_t First, std::span<std::uint8_t> Out) {
    const int frameBytes = BytesPerFrame(Format);
    // Bytes of Out that do not fill a whole frame are left unwritten.
    const std::int64_t frames = static_cast<std::int64_t>(Out.size()) / frameBytes;
    const std::int64_t n = static_cast<std::int64_t>(Samples.size());
    // When Format.rate is 0 the total is 0, so every frame is silence and the division by the rate
    // below is never reached.
    const std::int64_t total = ConvertedFrameCount(n, SrcRate, Format.rate);
    const int channels = std::max(Format.channels, 1);
    std::uint8_t* out = Out.data();
    // First may be negative or past the end; those frames fall outside 0..total and are written as
    // 128 (silence).
    for (std::int64_t k = First; k < First + frames; ++k) {
        double value = 128.0;
        if (k >= 0 && k < total) {
            // Exact position k * SrcRate / DstRate: whole sample i and the fraction towards i + 1.
            const std::int64_t num = k * SrcRate;
            const std::int64_t i = num / Format.rate;
            const double frac = static_cast<double>(num % Format.rate) / Format.rate;
            // Because k < total, ConvertedFrameCount guarantees that i is at most n - 1.
            const double s0 = Samples[i];
            // The last sample has no neighbour, so its value is held instead of interpolated.
            const double s1 = i + 1 < n ? Samples[i + 1] : s0;
            value = s0 + (s1 - s0) * frac;
        }
        for (int c = 0; c < channels; ++c) PutSample(out, Format.kind, value);
    }
}

}  // namespace vorlak
