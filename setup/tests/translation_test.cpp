// The installer's texts: Russian twins in UTF-8, found by their
// English text; the language a user's locale preselects.
#include "translation.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

// One row of the expected fixture, in the same order as the pairs of the real table.
struct ExpectedPair {
    const char* english;
    const char* russian;  // UTF-8
};

// The included file supplies brace-enclosed rows with no null sentinel, so std::size gives the
// pair count directly.
const ExpectedPair expected_pairs[] = {
#include "russian_texts.inc"
};

class Translation : public ::testing::Test {
protected:
    // The active language is global state in the translation code and starts as Russian. Restoring
    // it after each test keeps one test that switches it off from leaking into the next.
    void TearDown() override { translation_use_russian(true); }
};

// The whole table, pair by pair in its order, against the fixture.
TEST_F(Translation, EveryPairAsTheFixtureHasIt)
{
    translation_use_russian(true);
    const TranslationPair* table = russian_texts();
    const int expected = static_cast<int>(std::size(expected_pairs));
    // table_pairs stops at the sentinel, so the sentinel is not counted. A length mismatch ends
    // the test before the loop can index past either array.
    ASSERT_EQ(table_pairs(table), expected);
    // Each pair counts as two texts, English and Russian. For example, 3 pairs would give 6.
    EXPECT_EQ(translation_entries(), expected * 2);
    for (int i = 0; i < expected; ++i) {
        const ExpectedPair& pair = expected_pairs[i];
        const std::string russian = pair.russian;
        EXPECT_STREQ(table[i].english, pair.english) << "pair " << i;
        // The texts are compared through std::string so that their contents are checked, not their
        // pointers.
        EXPECT_EQ(std::string(table[i].russian), russian) << pair.english;
        // Found by its English text: no earlier pair has the same key.
        EXPECT_EQ(std::string(translate(pair.english)), russian) << pair.english;
    }
}

TEST_F(Translation, EnglishAndUnknownTextsComeBackAsTheyAre)
{
    const char* format = "%s - %s";
    // This compares pointers. An unknown key comes back as the very pointer passed in, even while
    // Russian is active.
    EXPECT_EQ(translate(format), format);
    // With Russian off, even a key the table holds, such as "&Next>", is returned unchanged, and
    // the entry count drops to 0.
    translation_use_russian(false);
    EXPECT_EQ(translation_entries(), 0);
    const char* next = "&Next>";
    EXPECT_EQ(translate(next), next);
    EXPECT_EQ(translate(nullptr), nullptr);
}

TEST_F(Translation, LicenceOfTheActiveLanguage)
{
    translation_use_russian(false);
    const std::string english = licence_text();
    // rfind at position 0 is a starts-with test for the English licence.
    EXPECT_EQ(english.rfind("Corvanta (\"the Software\")", 0), 0u);
    // The licence keeps its paragraphs separated by a blank CRLF line.
    EXPECT_NE(english.find("\r\n\r\n"), std::string::npos);
    translation_use_russian(true);
    const std::string russian = licence_text();
    EXPECT_NE(russian.find("Программа"), std::string::npos);
    EXPECT_NE(russian, english);
}

TEST(LanguageChoice, RussianForTheNeighbouringLocales)
{
    // 0x0819 shares primary language 0x19 with 0x0419, which shows that only the primary language
    // decides and the sublanguage is ignored.
    for (LANGID russian : {0x0419, 0x0422, 0x0423, 0x0427, 0x043F, 0x0440, 0x0443, 0x0819})
        EXPECT_TRUE(language_preselects_russian(russian)) << std::hex << russian;
    for (LANGID other : {0x0407, 0x0409, 0x040C, 0x0411, 0x0415})
        EXPECT_FALSE(language_preselects_russian(other)) << std::hex << other;
}

}  // namespace
