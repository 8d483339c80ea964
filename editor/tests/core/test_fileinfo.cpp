#include <gtest/gtest.h>

#include "editor/core/FileInfo.h"
#include "editor/core/Version.h"

using namespace vorlak;

struct Lookup {
    const char* key;
    const char* value;
};

class ProgramBlock : public ::testing::TestWithParam<Lookup> {};

TEST_P(ProgramBlock, LooksUpValue) { EXPECT_EQ(GetFileInfoString(GetParam().key), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Keys, ProgramBlock,
                         ::testing::Values(Lookup{"FileVersion", "1.1.0.27"}, Lookup{"ProductVersion", "1.0.0.0"},
                                           Lookup{"Comments", "???"}, Lookup{"CompanyName", "???"},
                                           Lookup{"NoSuchKey", "???"}, Lookup{"fileversion", "???"}));

TEST(ProgramBlock, MatchesBuildVersion) {
    EXPECT_STREQ(VORLAK_FILE_VERSION, "1.1.0.27");
    const TVersionBlock& b = ProgramVersionBlock();
    // The name comes from language 0x0419 and code page 1251, which is 0x04E3.
    EXPECT_EQ(TranslationTableName(b.translation), "041904E3");
    EXPECT_EQ(b.fileVersion, (std::array<std::uint16_t, 4>{1, 1, 0, 27}));
    ASSERT_EQ(b.stringTables.count("041904E3"), 1u);
    EXPECT_EQ(b.stringTables.at("041904E3").count("LegalCopyright"), 1u);
}

struct Pair {
    std::uint16_t language;
    std::uint16_t codePage;
    const char* name;
};

class TranslationNames : public ::testing::TestWithParam<Pair> {};

TEST_P(TranslationNames, UpperCaseLanguageFirst) {
    EXPECT_EQ(TranslationTableName(TranslationPair(GetParam().language, GetParam().codePage)), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TranslationNames,
                         ::testing::Values(Pair{0x0419, 1251, "041904E3"}, Pair{0x0409, 1252, "040904E4"},
                                           Pair{0x0000, 0x0000, "00000000"}, Pair{0xABCD, 0x00EF, "ABCD00EF"}));

// With two pairs in the translation, only the first names the table that is searched. A key found
// only in the second pair's table is a miss.
TEST(GivenBlock, UsesFirstTranslationPairOnly) {
    TVersionBlock b;
    b.translation = TranslationPair(0x0409, 1252);
    const auto second = TranslationPair(0x0419, 1251);
    b.translation.insert(b.translation.end(), second.begin(), second.end());
    b.stringTables["040904E4"]["FileVersion"] = "2.0";
    b.stringTables["041904E3"]["FileVersion"] = "9.9";
    b.stringTables["041904E3"]["ProductName"] = "x";
    EXPECT_EQ(GetFileInfoString(b, "FileVersion"), "2.0");
    EXPECT_EQ(GetFileInfoString(b, "ProductName"), "???");
}

TEST(GivenBlock, NoBlockOrShortTranslationGivesQuestionMarks) {
    TVersionBlock none;
    EXPECT_EQ(GetFileInfoString(none, "FileVersion"), "???");
    TVersionBlock shortPair;
    // Three bytes cannot hold a whole language and code-page pair, so no table name is formed. The
    // lookup then misses even though a matching table exists.
    shortPair.translation = {0x19, 0x04, 0xE3};
    shortPair.stringTables["041904E3"]["FileVersion"] = "1.0";
    EXPECT_EQ(TranslationTableName(shortPair.translation), "");
    EXPECT_EQ(GetFileInfoString(shortPair, "FileVersion"), "???");
}
