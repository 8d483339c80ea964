#pragma once
// What the main window does with one fragment of the image: play it, export it, delete it.
// Rows are list rows 1..100 (slot Row - 1).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editor/core/FlashImage.h"

namespace vorlak {

// Receives an ADPCM fragment decoded to 8-bit samples; large, so allocate it once on the heap.
constexpr int DECODE_BUF_SIZE = 2 * IMAGE_SIZE;
using TDecodeBuf = std::array<std::uint8_t, DECODE_BUF_SIZE>;

// The fragment's stored bytes that lie inside the image: its Length, cut where the image ends
// (an entry of a file made elsewhere may point past it).
std::span<const std::uint8_t> StoredBytes(const TFlashImage& Image, const TMsgEntry& Entry);

// Resets the editor's coder and decodes the stored bytes (high nibble first) into DecodeBuf.
// Returns the number of samples written: 2 x the stored bytes inside the image.
std::size_t DecodeFragment(const TFlashImage& Image, const TMsgEntry& Entry, TDecodeBuf& DecodeBuf);

// The fragment's 8-bit samples: decoded into DecodeBuf for ADPCM, the stored bytes otherwise.
// The span points into Image or DecodeBuf. Empty for a row outside 1..100.
std::span<const std::uint8_t> FragmentSamples(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf);

// Playback figures by format code: 22050 Hz for mfPCM22050, 11025 Hz for 0, 1 and 3.
std::uint32_t PlaybackRate(std::uint8_t Format);
// ((n + 32) * 1000) div Rate for n samples, in 64 bits.
std::int64_t PlaybackDurationMs(std::int64_t N, std::uint32_t Rate);

struct TPlayback {
    std::vector<std::uint8_t> wav;  // 44 + Samples bytes, its own copy of the samples
    std::int64_t samples = 0;       // n: the stored bytes inside the image, two samples each for ADPCM
    std::uint32_t rate = 0;
    std::int64_t durationMs = 0;
};

// Everything a click on the play button needs; nothing when the fragment's Length is 0 or the row
// is outside 1..100.
std::optional<TPlayback> PreparePlayback(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf);
// The clock time from which a playback started at StartTick counts as finished.
std::int64_t PlaybackEndTick(std::int64_t StartTick, const TPlayback& Playback);

// " (ADPCM 11025 Hz)", " (PCM 11025 Hz)", " (PCM 22050 Hz)"; empty for code 3.
std::string FormatSuffix(std::uint8_t Format);
// The file name export proposes: the trimmed description and the format suffix, ending at a zero
// byte if the description holds one.
std::string ProposedExportName(const TFlashImage& Image, std::uint8_t Row);
// The bytes an export writes: 2 x Length decoded samples for ADPCM, the stored bytes otherwise.
std::span<const std::uint8_t> ExportBytes(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf);

// Removes the fragment of Row and closes up the fragments behind it (data pages and directory).
// A directory that breaks the packing rules around the deleted slot only loses the deleted entry;
// nothing is ever written outside pages 5 to 4095 of the data area.
void DeleteMsg(TFlashImage& Image, std::uint8_t Row);

}  // namespace vorlak
