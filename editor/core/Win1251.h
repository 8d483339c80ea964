#pragma once
// Conversion between UTF-8 text and the Windows-1251 bytes of the image's character fields.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlak {

// One byte per character. A character Windows-1251 cannot hold, and each byte of an invalid
// UTF-8 sequence, becomes '?'.
std::vector<std::uint8_t> Utf8ToWin1251(std::string_view Text);

// Every byte becomes one character, zero bytes included, so that Utf8ToWin1251 gives every byte
// back unchanged (0x98 is U+0098).
std::string Win1251ToUtf8(std::span<const std::uint8_t> Bytes);

// One character each way.
std::uint8_t CodePointToWin1251(char32_t Cp);
char32_t Win1251ToCodePoint(std::uint8_t Byte);

}  // namespace vorlak
