#pragma once
// The program's own version block and the lookup of one of its string values.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlak {

struct TVersionBlock {
    // Fixed part.
    std::array<std::uint16_t, 4> fileVersion{};
    std::array<std::uint16_t, 4> productVersion{};
    std::uint32_t fileFlagsMask = 0x3F;
    std::uint32_t fileFlags = 0;
    std::uint32_t fileOs = 0x00040004;  // VOS__WINDOWS32
    std::uint32_t fileType = 1;         // VFT_APP
    std::uint32_t fileSubtype = 0;
    // Raw value of \VarFileInfo\Translation: pairs of little-endian words, language then code page.
    std::vector<std::uint8_t> translation;
    // String tables by name ("041904E3"), each value name -> value.
    std::map<std::string, std::map<std::string, std::string>> stringTables;
};

// Builds a translation value of one pair.
std::vector<std::uint8_t> TranslationPair(std::uint16_t Language, std::uint16_t CodePage);

// The editor's block: language 0x0419, code page 1251, FileVersion from the build, ProductVersion
// "1.0.0.0", the other standard values empty.
const TVersionBlock& ProgramVersionBlock();

// The name of the string table of the first translation pair ("041904E3"); empty when the
// translation value is shorter than 4 bytes.
std::string TranslationTableName(const std::vector<std::uint8_t>& Translation);

// The value of Key in the table of the first translation pair; "???" when missing or empty.
std::string GetFileInfoString(const TVersionBlock& Block, std::string_view Key);
// The same on the program's own block.
std::string GetFileInfoString(std::string_view Key);

}  // namespace vorlak
