/*
 * Turns a directory row into something to play, export or remove. FragmentSamples supplies the
 * samples: ADPCM fragments are decoded through the editor's shared coder into the caller's buffer,
 * and other formats come straight from the image. PreparePlayback wraps those samples in a WAV
 * image with a rate and a duration. DeleteMsg edits the image in place, moving the later
 * fragments' pages and entries down over the deleted one once the layout allows it.
 */
#include "editor/core/Fragments.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "editor/core/ADPCM.h"
#include "editor/core/WAVFiles.h"

namespace vorlak {

namespace {

bool ValidRow(std::uint8_t Row) { return Row >= 1 && Row <= MSG_SLOTS; }

void ClearEntry(TFlashImage& Image, int Slot) { WriteMsgEntry(Image, Slot, TMsgEntry{}); }

}  // namespace

std::span<const std::uint8_t> StoredBytes(const TFlashImage& Image, const TMsgEntry& Entry) {
    // The offset is computed in 64 bits. A start page of 4096 or more lies past the image and
    // gives an empty span.
    const std::int64_t start = std::int64_t{Entry.StartPage()} * PAGE_SIZE;
    if (start >= IMAGE_SIZE) return {};
    const std::int64_t count = std::min<std::int64_t>(Entry.Length(), IMAGE_SIZE - start);
    return {Image.data() + start, static_cast<std::size_t>(count)};
}

std::size_t DecodeFragment(const TFlashImage& Image, const TMsgEntry& Entry, TDecodeBuf& DecodeBuf) {
    const auto stored = StoredBytes(Image, Entry);
    // The reset runs before every fragment, so decoding starts from predicted 0 and step index 0,
    // the same state the import's encoding starts from.
    ADPCMReset();
    std::size_t k = 0;
    for (std::uint8_t b : stored) {
        // The high nibble is decoded first, matching the encoder's pair order. k ends at twice the
        // stored bytes, at most 2 x IMAGE_SIZE, which is the buffer's size.
        DecodeBuf[k++] = ADPCMDecode(b >> 4);
        DecodeBuf[k++] = ADPCMDecode(b & 15);
    }
    return k;
}

std::span<const std::uint8_t> FragmentSamples(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf) {
    if (!ValidRow(Row)) return {};
    const TMsgEntry entry = ReadMsgEntry(Image, Row - 1);
    // Only format 0 is decoded; formats 1, 2 and 3 are returned as the raw stored bytes.
    if (entry.Format() == mfADPCM11025) {
        return {DecodeBuf.data(), DecodeFragment(Image, entry, DecodeBuf)};
    }
    return StoredBytes(Image, entry);
}

std::uint32_t PlaybackRate(std::uint8_t Format) { return Format == mfPCM22050 ? 22050 : 11025; }

// 32 samples are added before dividing. For example, 11025 samples at 11025 Hz give 11,057,000 /
// 11025 = 1002 ms.
std::int64_t PlaybackDurationMs(std::int64_t N, std::uint32_t Rate) { return ((N + 32) * 1000) / Rate; }

std::optional<TPlayback> PreparePlayback(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf) {
    if (!ValidRow(Row)) return std::nullopt;
    const TMsgEntry entry = ReadMsgEntry(Image, Row - 1);
    // This tests the entry's Length, not the sample count, so an entry that starts past the image
    // still gives a playback with no samples.
    if (entry.Length() == 0) return std::nullopt;
    const auto samples = FragmentSamples(Image, Row, DecodeBuf);
    TPlayback p;
    p.rate = PlaybackRate(entry.Format());
    p.samples = static_cast<std::int64_t>(samples.size());
    p.wav = BuildWavImage(samples, p.rate);
    p.durationMs = PlaybackDurationMs(p.samples, p.rate);
    return p;
}

std::int64_t PlaybackEndTick(std::int64_t StartTick, const TPlayback& Playback) {
    return StartTick + Playback.durationMs;
}

std::string FormatSuffix(std::uint8_t Format) {
    const std::string_view text = MsgFormatText(Format);
    return text.empty() ? std::string() : " (" + std::string(text) + ")";
}

std::string ProposedExportName(const TFlashImage& Image, std::uint8_t Row) {
    if (!ValidRow(Row)) return {};
    // The suffix is appended before the cut, so a zero byte in the description drops the suffix as
    // well.
    return CutAtZero(CharsToTrimmedStr(DescriptionField(Image, Row - 1)) + FormatSuffix(GetMsgFormat(Image, Row)));
}

std::span<const std::uint8_t> ExportBytes(const TFlashImage& Image, std::uint8_t Row, TDecodeBuf& DecodeBuf) {
    return FragmentSamples(Image, Row, DecodeBuf);
}

void DeleteMsg(TFlashImage& Image, std::uint8_t Row) {
    if (!ValidRow(Row)) return;
    // The last slot has nothing behind it. Only its entry is cleared; its description and pages
    // stay as they are.
    if (Row == MSG_SLOTS) {
        ClearEntry(Image, MSG_SLOTS - 1);
        return;
    }
    const int d = Row - 1;
    const int N = ReadMsgEntry(Image, Row).StartPage();
    const int P = ReadMsgEntry(Image, d).StartPage();
    // When no fragment follows, only the entry is cleared and the data pages are left untouched.
    if (N == 0) {
        ClearEntry(Image, d);
        return;
    }
    // The fragments behind must start no lower than the next one, which starts above the deleted
    // one (or on the same page when the deleted one is empty), and the deleted one inside the data
    // area. Otherwise moving them could write into the header or wrap their start pages.
    bool packed = P >= HEADER_PAGES && (N > P || (N == P && ReadMsgEntry(Image, d).Length() == 0));
    for (int j = Row; packed && j < MSG_SLOTS; ++j) {
        const int start = ReadMsgEntry(Image, j).StartPage();
        if (start == 0) break;
        if (start < N) packed = false;
    }
    if (!packed) {
        ClearEntry(Image, d);
        return;
    }
    // S pages are freed. When N == P (the deleted fragment is empty), S is 0: no data is copied
    // and only the entries shift.
    const int S = N - P;
    if (N < PAGE_COUNT && S > 0) {
        const std::size_t from = static_cast<std::size_t>(N) * PAGE_SIZE;
        const std::size_t to = static_cast<std::size_t>(P) * PAGE_SIZE;
        // In ascending order of offsets, in blocks no longer than the distance moved: a block is
        // read before anything overwrites it and never overlaps its own copy.
        const std::size_t distance = from - to;
        // Example: N = 8 and P = 5 give a distance of 1584 bytes. The blocks at 4224, 5808 and so
        // on each move 1584 bytes back, and the last block moves only what remains before
        // IMAGE_SIZE. The top S pages keep their old bytes.
        for (std::size_t at = from; at < IMAGE_SIZE; at += distance) {
            std::memcpy(Image.data() + at - distance, Image.data() + at, std::min(distance, IMAGE_SIZE - at));
        }
    }
    int j = Row;
    for (; j < MSG_SLOTS; ++j) {
        TMsgEntry e = ReadMsgEntry(Image, j);
        if (e.StartPage() == 0) break;
        const auto desc = DescriptionField(std::as_const(Image), j);
        std::copy(desc.begin(), desc.end(), DescriptionField(Image, j - 1).begin());
        // Format and Length travel unchanged with the entry; only the start page drops by S, in
        // step with the moved data.
        e.SetStartPage(e.StartPage() - S);
        WriteMsgEntry(Image, j - 1, e);
    }
    // j - 1 is the last slot copied down and now holds a duplicate, so clearing it ends the list.
    // Its description keeps the copied text.
    ClearEntry(Image, j - 1);
}

}  // namespace vorlak
