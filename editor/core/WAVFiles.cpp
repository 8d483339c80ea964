/*
 * Builds the 44-byte RIFF/WAVE header for mono 8-bit PCM and the whole WAV image as that header
 * followed by the samples. The field values come from the default members of the record structs.
 * The local Writer then serialises them one field at a time in little-endian order, so the result
 * does not depend on the host's byte order or on struct layout.
 */
#include "editor/core/WAVFiles.h"

#include <algorithm>

namespace vorlak {

namespace {

class Writer {
  public:
    // Writes without bounds checks; WavHeaderBytes supplies exactly 12 + 8 + 16 + 8 = 44 bytes.
    explicit Writer(std::uint8_t* Out) : out_(Out) {}
    void Id(const std::array<char, 4>& Id) {
        for (char c : Id) *out_++ = static_cast<std::uint8_t>(c);
    }
    void U16(std::uint16_t V) {
        *out_++ = static_cast<std::uint8_t>(V & 0xFF);
        *out_++ = static_cast<std::uint8_t>(V >> 8);
    }
    void U32(std::uint32_t V) {
        U16(static_cast<std::uint16_t>(V & 0xFFFF));
        U16(static_cast<std::uint16_t>(V >> 16));
    }
    void Chunk(const TChunkHeader& H) {
        Id(H.ChunkId);
        U32(H.ChunkSize);
    }

  private:
    std::uint8_t* out_;
};

}  // namespace

std::array<std::uint8_t, WAV_HEADER_SIZE> WavHeaderBytes(std::uint32_t N, std::uint32_t Rate) {
    TRiffHeader riff;
    // 36 is the header's 44 bytes minus the 8 bytes of the RIFF id and size field, which the size
    // does not count.
    riff.ChunkSize = N + 36;
    const TChunkHeader fmt{{'f', 'm', 't', ' '}, sizeof(TPcmFormatChunk)};
    TPcmFormatChunk pcm;
    pcm.SamplesPerSec = Rate;
    // One byte per frame, so the byte rate equals the sample rate.
    pcm.AvgBytesPerSec = Rate;
    const TChunkHeader data{{'d', 'a', 't', 'a'}, N};

    std::array<std::uint8_t, WAV_HEADER_SIZE> out{};
    Writer w(out.data());
    w.Id(riff.ChunkId);
    w.U32(riff.ChunkSize);
    w.Id(riff.FormType);
    w.Chunk(fmt);
    w.U16(pcm.FormatTag);
    w.U16(pcm.Channels);
    w.U32(pcm.SamplesPerSec);
    w.U32(pcm.AvgBytesPerSec);
    w.U16(pcm.BlockAlign);
    w.U16(pcm.BitsPerSample);
    w.Chunk(data);
    return out;
}

std::vector<std::uint8_t> BuildWavImage(std::span<const std::uint8_t> Samples, std::uint32_t Rate) {
    // The sample count is narrowed to the 32-bit size field of the data chunk.
    const auto header = WavHeaderBytes(static_cast<std::uint32_t>(Samples.size()), Rate);
    std::vector<std::uint8_t> out(header.size() + Samples.size());
    std::copy(header.begin(), header.end(), out.begin());
    if (!Samples.empty()) std::copy(Samples.begin(), Samples.end(), out.begin() + WAV_HEADER_SIZE);
    return out;
}

}  // namespace vorlak
