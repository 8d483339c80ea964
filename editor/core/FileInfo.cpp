/*
 * Builds the editor's own version block once and answers string lookups from it. The block's
 * single string table is stored under the name TranslationTableName derives from the translation
 * bytes. GetFileInfoString finds that table again by deriving the name from the same bytes.
 */
#include "editor/core/FileInfo.h"

#include <cstdio>

#include "editor/core/Version.h"

namespace vorlak {

namespace {

// Digits add up into the current part, each dot moves on to the next part, and any other character
// is skipped. Text after a fourth dot is dropped, so "1.2.30" gives {1, 2, 30, 0}. A part above
// 65535 wraps around.
std::array<std::uint16_t, 4> ParseVersion(std::string_view Text) {
    std::array<std::uint16_t, 4> parts{};
    std::size_t k = 0;
    for (char c : Text) {
        if (c == '.') {
            if (++k == parts.size()) break;
        } else if (c >= '0' && c <= '9') {
            parts[k] = static_cast<std::uint16_t>(parts[k] * 10 + (c - '0'));
        }
    }
    return parts;
}

TVersionBlock MakeProgramBlock() {
    TVersionBlock block;
    block.fileVersion = ParseVersion(VORLAK_FILE_VERSION);
    block.productVersion = block.fileVersion;
    block.translation = TranslationPair(0x0419, 1251);
    auto& table = block.stringTables[TranslationTableName(block.translation)];
    for (const char* key :
         {"Comments", "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
          "LegalTrademarks", "OriginalFilename", "PrivateBuild", "ProductName", "ProductVersion", "SpecialBuild"}) {
        table[key] = "";
    }
    table["FileVersion"] = VORLAK_FILE_VERSION;
    table["ProductVersion"] = "1.0.0.0";
    return block;
}

}  // namespace

std::vector<std::uint8_t> TranslationPair(std::uint16_t Language, std::uint16_t CodePage) {
    return {static_cast<std::uint8_t>(Language & 0xFF), static_cast<std::uint8_t>(Language >> 8),
            static_cast<std::uint8_t>(CodePage & 0xFF), static_cast<std::uint8_t>(CodePage >> 8)};
}

const TVersionBlock& ProgramVersionBlock() {
    // The block is built on the first call, and the static keeps the returned reference valid for
    // the rest of the program.
    static const TVersionBlock block = MakeProgramBlock();
    return block;
}

std::string TranslationTableName(const std::vector<std::uint8_t>& Translation) {
    if (Translation.size() < 4) return {};
    const std::uint32_t t = std::uint32_t{Translation[0]} | (std::uint32_t{Translation[1]} << 8) |
                            (std::uint32_t{Translation[2]} << 16) | (std::uint32_t{Translation[3]} << 24);
    // The two 16-bit halves are swapped so the language comes first. Bytes 19 04 E3 04 give
    // 0x04E30419; after the swap this is 0x041904E3, printed as "041904E3".
    const std::uint32_t swapped = (t >> 16) | (t << 16);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(swapped));
    return text;
}

std::string GetFileInfoString(const TVersionBlock& Block, std::string_view Key) {
    const auto table = Block.stringTables.find(TranslationTableName(Block.translation));
    if (table == Block.stringTables.end()) return "???";
    const auto value = table->second.find(std::string(Key));
    if (value == table->second.end() || value->second.empty()) return "???";
    return value->second;
}

std::string GetFileInfoString(std::string_view Key) { return GetFileInfoString(ProgramVersionBlock(), Key); }

}  // namespace vorlak
