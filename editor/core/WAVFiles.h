#pragma once
// The header records of a RIFF/WAVE file and the in-memory WAV image the sound player is given:
// mono, unsigned 8-bit PCM, 44 header bytes followed by the samples.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlak {

struct TRiffHeader {
    std::array<char, 4> ChunkId{'R', 'I', 'F', 'F'};
    std::uint32_t ChunkSize = 0;
    std::array<char, 4> FormType{'W', 'A', 'V', 'E'};
};

struct TChunkHeader {
    std::array<char, 4> ChunkId{};
    std::uint32_t ChunkSize = 0;
};

struct TPcmFormatChunk {
    std::uint16_t FormatTag = 1;  // PCM
    std::uint16_t Channels = 1;
    std::uint32_t SamplesPerSec = 0;
    std::uint32_t AvgBytesPerSec = 0;
    std::uint16_t BlockAlign = 1;
    std::uint16_t BitsPerSample = 8;
};

static_assert(sizeof(TRiffHeader) == 12);
static_assert(sizeof(TChunkHeader) == 8);
static_assert(sizeof(TPcmFormatChunk) == 16);

constexpr int WAV_HEADER_SIZE = 44;

// The 44 header bytes for N mono 8-bit samples at Rate, little-endian.
std::array<std::uint8_t, WAV_HEADER_SIZE> WavHeaderBytes(std::uint32_t N, std::uint32_t Rate);

// The whole WAV image: header then the samples (44 + Samples.size() bytes).
std::vector<std::uint8_t> BuildWavImage(std::span<const std::uint8_t> Samples, std::uint32_t Rate);

}  // namespace vorlak
