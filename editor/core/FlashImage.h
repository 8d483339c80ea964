#pragma once
// The chip image: 4096 pages of 528 bytes, the fragment directory, the character fields and the
// rules every editor operation applies to them. Text crosses this API as UTF-8; the image holds
// Windows-1251 bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlak {

constexpr int PAGE_SIZE = 528;
constexpr int PAGE_COUNT = 4096;
constexpr int IMAGE_SIZE = PAGE_COUNT * PAGE_SIZE;  // 2,162,688
constexpr int HEADER_PAGES = 5;
constexpr int DATA_SIZE = (PAGE_COUNT - HEADER_PAGES) * PAGE_SIZE;  // 2,160,048
constexpr int MSG_SLOTS = 100;
constexpr int DESC_LEN = 21;
constexpr int DESC_OFFSET = 528;
constexpr int FREE_TEXT_OFFSET = 500;
constexpr int FREE_TEXT_LEN = 28;
constexpr int SIGNATURE_OFFSET = 2628;

constexpr int MSG_ENTRY_SIZE = 5;
constexpr int DATA_OFFSET = HEADER_PAGES * PAGE_SIZE;  // 2640
constexpr std::string_view SIGNATURE = "*FDA*";

// The whole image; large, so callers allocate it on the heap (std::make_unique<TFlashImage>()).
using TFlashImage = std::array<std::uint8_t, IMAGE_SIZE>;

enum TMsgFormat : std::uint8_t { mfADPCM11025 = 0, mfPCM11025 = 1, mfPCM22050 = 2 };

// "ADPCM 11025 Hz", "PCM 11025 Hz", "PCM 22050 Hz"; empty for code 3 (and anything else).
std::string_view MsgFormatText(std::uint8_t Format);

// One directory slot. Bytes in the image: PageFmt (LE word), LenHi, LenLo (LE word).
struct TMsgEntry {
    std::uint16_t PageFmt = 0;  // bits 0-13 StartPage, bits 14-15 Format
    std::uint8_t LenHi = 0;     // bits 16-23 of Length
    std::uint16_t LenLo = 0;    // bits 0-15 of Length

    int StartPage() const { return PageFmt & 0x3FFF; }
    std::uint8_t Format() const { return static_cast<std::uint8_t>(PageFmt >> 14); }
    std::uint32_t Length() const { return (std::uint32_t{LenHi} << 16) | LenLo; }

    void SetStartPage(int Page) { PageFmt = static_cast<std::uint16_t>((PageFmt & 0xC000) | (Page & 0x3FFF)); }
    void SetFormat(std::uint8_t Fmt) { PageFmt = static_cast<std::uint16_t>((PageFmt & 0x3FFF) | ((Fmt & 3) << 14)); }
    void SetLength(std::uint32_t Len) {
        LenHi = static_cast<std::uint8_t>((Len >> 16) & 0xFF);
        LenLo = static_cast<std::uint16_t>(Len & 0xFFFF);
    }
    bool IsFree() const { return PageFmt == 0 && LenHi == 0 && LenLo == 0; }

    static TMsgEntry Make(int StartPage, std::uint8_t Format, std::uint32_t Length);
    std::array<std::uint8_t, MSG_ENTRY_SIZE> Bytes() const;
    static TMsgEntry FromBytes(const std::uint8_t* Bytes);
    bool operator==(const TMsgEntry&) const = default;
};

// Slot 0..99 of the directory.
TMsgEntry ReadMsgEntry(const TFlashImage& Image, int Slot);
void WriteMsgEntry(TFlashImage& Image, int Slot, const TMsgEntry& Entry);

// The empty image: zeros, data area 0xFF, descriptions spaces, the signature.
void MakeEmptyImage(TFlashImage& Image);

// Pages a fragment of Length bytes occupies (0, 528, 529 -> 0, 1, 2) and its length rounded up.
std::int64_t PagesFor(std::int64_t Length);
std::int64_t RoundedLength(std::int64_t Length);

// Used space in bytes: every one of the 100 slots adds its Length rounded up to whole pages.
std::int64_t UsedSpace(const TFlashImage& Image);
// Used * 100 div DATA_SIZE, not capped at 100.
int UsedPercent(std::int64_t Used);
int UsedPercent(const TFlashImage& Image);

// Placement of a new fragment of N stored bytes.
bool FragmentFits(const TFlashImage& Image, std::int64_t N);
int NewFragmentStartPage(const TFlashImage& Image);  // HEADER_PAGES + Used div 528

// The list: slots 0.. up to the first slot with Length 0 (list rows 1..count).
int ListedFragmentCount(const TFlashImage& Image);
// Add's emptiness test: slot 0's Length is 0.
bool ListIsEmpty(const TFlashImage& Image);

// Format of list row Row (1..100 = slot Row - 1). Rows outside 1..100 read as 0 and are not written.
std::uint8_t GetMsgFormat(const TFlashImage& Image, std::uint8_t Row);
void SetMsgFormat(TFlashImage& Image, std::uint8_t Row, std::uint8_t Format);

// The character fields of the image.
std::span<std::uint8_t> DescriptionField(TFlashImage& Image, int Slot);
std::span<const std::uint8_t> DescriptionField(const TFlashImage& Image, int Slot);
std::span<std::uint8_t> FreeTextField(TFlashImage& Image);
std::span<const std::uint8_t> FreeTextField(const TFlashImage& Image);

// Writes exactly Field.size() bytes: the characters of S (as Windows-1251), then spaces; extra
// characters are dropped.
void StrToPaddedChars(std::span<std::uint8_t> Field, std::string_view S);
// All bytes of the field, zero bytes included, trailing spaces removed.
std::string CharsToTrimmedStr(std::span<const std::uint8_t> Field);
// The list's description cell: the bytes up to the first zero byte, trailing spaces kept.
std::string CharsUpToZero(std::span<const std::uint8_t> Field);
// The change dialog's description: up to the first zero byte, then trailing spaces removed.
std::string CharsUpToZeroTrimmed(std::span<const std::uint8_t> Field);
// Text cut before its first zero byte.
std::string CutAtZero(std::string Text);

// The signature test of Open: Bytes holds exactly the five bytes "*FDA*".
bool IsSignature(std::span<const std::uint8_t> Bytes);
bool HasSignature(const TFlashImage& Image);

// True when the directory holds the invariants: fragments packed from slot 0 without gaps, slot 0
// at page 5, each next one right behind the previous one's pages, all inside the image.
// A fragment of Length 0 with a start page (an imported empty sound file) is allowed.
bool DirectoryIsConsistent(const TFlashImage& Image);

}  // namespace vorlak
