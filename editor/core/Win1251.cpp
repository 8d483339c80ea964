/*
 * Converts between UTF-8 text and Windows-1251 bytes by way of Unicode code points. Bytes below
 * 0x80 map to themselves. Bytes 0xC0 to 0xFF map by arithmetic onto the contiguous range U+0410 to
 * U+044F, and bytes 0x80 to 0xBF go through kUpper, which the reverse direction searches linearly.
 * NextCodePoint decodes UTF-8 strictly, one sequence per call. AppendUtf8 encodes at most three
 * bytes, which is enough because every code point Win1251ToCodePoint returns is below U+10000.
 */
#include "editor/core/Win1251.h"

#include <array>

namespace vorlak {

namespace {

// Bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order. The byte 0x98, which has no
// character of its own, stands for the control U+0098, as in the Windows code page.
constexpr std::array<char16_t, 64> kUpper = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Handles only code points below U+10000. For example, U+0410 becomes 0xC0 | 0x10 = 0xD0, followed
// by 0x80 | 0x10 = 0x90.
void AppendUtf8(std::string& Out, char32_t Cp) {
    if (Cp < 0x80) {
        Out.push_back(static_cast<char>(Cp));
    } else if (Cp < 0x800) {
        Out.push_back(static_cast<char>(0xC0 | (Cp >> 6)));
        Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    } else {
        Out.push_back(static_cast<char>(0xE0 | (Cp >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((Cp >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (Cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at Text[Pos]; advances Pos. Returns U+FFFD for an invalid sequence
// (Pos then moves by one byte).
char32_t NextCodePoint(std::string_view Text, std::size_t& Pos) {
    // The caller must keep Pos below Text.size().
    const auto b0 = static_cast<std::uint8_t>(Text[Pos]);
    if (b0 < 0x80) {
        ++Pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++Pos;
        return 0xFFFD;
    }
    // The last continuation byte sits at Pos + extra, which must still lie inside Text.
    if (Pos + extra >= Text.size()) {
        ++Pos;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<std::uint8_t>(Text[Pos + k]);
        if ((b & 0xC0) != 0x80) {
            // Moving by only one byte lets the next call resynchronise on the byte that broke the
            // sequence.
            ++Pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong encodings (C0 80 decodes to 0, which is below 0x80), values past U+10FFFF,
    // and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++Pos;
        return 0xFFFD;
    }
    Pos += extra + 1;
    return cp;
}

}  // namespace

std::uint8_t CodePointToWin1251(char32_t Cp) {
    if (Cp < 0x80) return static_cast<std::uint8_t>(Cp);
    if (Cp >= 0x0410 && Cp <= 0x044F) return static_cast<std::uint8_t>(0xC0 + (Cp - 0x0410));
    // A hit at index k maps back to byte 0x80 + k, so every table entry round-trips, including
    // U+0098 to 0x98.
    for (std::size_t k = 0; k < kUpper.size(); ++k) {
        if (kUpper[k] == Cp) return static_cast<std::uint8_t>(0x80 + k);
    }
    // Every other code point, the U+FFFD that NextCodePoint returns for bad input included,
    // becomes '?'.
    return '?';
}

char32_t Win1251ToCodePoint(std::uint8_t Byte) {
    if (Byte < 0x80) return Byte;
    if (Byte >= 0xC0) return 0x0410 + (Byte - 0xC0);
    return kUpper[Byte - 0x80];
}

std::vector<std::uint8_t> Utf8ToWin1251(std::string_view Text) {
    std::vector<std::uint8_t> out;
    out.reserve(Text.size());
    std::size_t pos = 0;
    while (pos < Text.size()) out.push_back(CodePointToWin1251(NextCodePoint(Text, pos)));
    return out;
}

std::string Win1251ToUtf8(std::span<const std::uint8_t> Bytes) {
    std::string out;
    // Non-ASCII characters take two or three UTF-8 bytes (U+2026 takes three), so two per byte is
    // only a first estimate.
    out.reserve(Bytes.size() * 2);
    for (std::uint8_t b : Bytes) AppendUtf8(out, Win1251ToCodePoint(b));
    return out;
}

}  // namespace vorlak
