// The settings line format: what a line means, where a key's line is.
#include "core/settings_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;

namespace {

// One parser case: the raw line, the key expected (none when the line must not count as a setting)
// and the value expected between the quotes.
struct ParseCase {
    std::string line;
    std::optional<std::string> key;  // none: not a setting
    std::string value;
};

// Names a failing parameter by its line alone, printed by PrintToString so that tabs, CR and the
// NUL in one case stay visible in the test output.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.line);
}

class ParseLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLine, YieldsKeyAndValue)
{
    const ParseCase& c = GetParam();
    // The cases below show the rules: leading blanks, tabs and CR are skipped; the key runs to the
    // first '=' and keeps a blank before it; text between '=' and the opening quote is skipped
    // unless it is a backslash; the value ends at the next quote, a backslash escaping nothing; a
    // line starting with '#' after blanks is none.
    const auto parsed = settings_parse_line(c.line);
    if (!c.key) {
        EXPECT_FALSE(parsed) << "key " << (parsed ? std::string(parsed->key) : "");
        return;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::string(parsed->key), *c.key);
    EXPECT_EQ(std::string(parsed->value), c.value);
}

// The cases also show that an empty key is accepted, a NUL inside the value is kept, and a quote
// in the key, an unclosed quote or a missing quote gives no setting.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseLine,
    ::testing::Values(
        ParseCase{"com_port=\"3\"", "com_port", "3"},
        ParseCase{" \t\rcom_port=\"3\"\r", "com_port", "3"},
        ParseCase{"com_port =\"3\"", "com_port ", "3"},
        ParseCase{"com_port=   \"3\"", "com_port", "3"},
        ParseCase{"com_port=x\"3\"trailing", "com_port", "3"},
        ParseCase{"k=\"a\\\"b\"", "k", "a\\\"b"},
        ParseCase{"k=\"a=b=c\"", "k", "a=b=c"},
        ParseCase{"k=\"\"", "k", ""},
        ParseCase{"k=\"first\"second\"", "k", "first"},
        ParseCase{"=\"anonymous\"", "", "anonymous"},
        ParseCase{"k=\"a\0b\""s, "k", "a\0b"s},
        ParseCase{"# com_port=\"3\"", std::nullopt, ""},
        ParseCase{"  \t#com_port=\"3\"", std::nullopt, ""},
        ParseCase{"k=\"unterminated", std::nullopt, ""},
        ParseCase{"k=3", std::nullopt, ""},
        ParseCase{"k=\\\"3\\\"", std::nullopt, ""},
        ParseCase{"\"a\"=\"b\"", std::nullopt, ""},
        ParseCase{"", std::nullopt, ""},
        ParseCase{" \t\r", std::nullopt, ""}));

TEST(FindKey, FirstExactMatchWithItsLineEnd)
{
    // Byte ranges traced: the comment line is 9 bytes (0..8), "Com" 9 with CR LF (9..17), the
    // first "com" 8 with LF only (18..25).
    const std::string content =
        "# c=\"0\"\r\n"          // 0..8
        "Com=\"1\"\r\n"          // 9..17
        "com=\"2\"\n"            // 18..25
        "com=\"3\"\r\n"          // 26..34
        "last=\"no LF\"";
    auto span = settings_find_key(content, "com");
    ASSERT_TRUE(span);
    // Matching is exact and case-sensitive, and the first line wins: 18, not the later "com" at
    // 26; the length takes in that line's own end, 8 for LF and 9 for CR LF.
    EXPECT_EQ(span->offset, 18u);
    EXPECT_EQ(span->length, 8u);

    span = settings_find_key(content, "Com");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->offset, 9u);
    EXPECT_EQ(span->length, 9u);

    // "c" sits only on a commented line, "co" is a prefix, and a last line without LF is never
    // found.
    EXPECT_FALSE(settings_find_key(content, "c"));
    EXPECT_FALSE(settings_find_key(content, "last"));
    EXPECT_FALSE(settings_find_key(content, "co"));
    EXPECT_FALSE(settings_find_key("", "com"));
}

TEST(ValueEncoding, LineBreaksAndQuotesBecomeBytes456AndBack)
{
    const std::string value = "a\r\nb\"c\x04";
    const std::string stored = settings_encode_value(value);
    // CR, LF and quote are stored as bytes 4, 5 and 6; a byte 4 already in the value is stored as
    // it is, so it reads back as CR.
    EXPECT_EQ(stored, "a\x04\x05" "b\x06" "c\x04");
    EXPECT_EQ(settings_decode_value(stored), "a\r\nb\"c\r");
    EXPECT_EQ(settings_format_line("k", "x\"y"), "k=\"x\x06y\"\r\n");
}

TEST(KeyIsWritable, OnlyKeysTheParserFindsAgain)
{
    for (const char* key : {"com_port", "a b", "key ", "x#y", "a\\b"})
        EXPECT_TRUE(settings_key_is_writable(key)) << key;
    for (const char* key : {"", " lead", "\tlead", "#comment", "a=b", "a\"b", "a\rb", "a\nb"})
        EXPECT_FALSE(settings_key_is_writable(key)) << key;
    // Each writable key survives a round trip: the formatted line ends in CR LF, the LF is cut
    // off, and the parser skips the trailing CR.
    for (const char* key : {"com_port", "a b", "key ", "x#y", "a\\b"}) {
        const std::string line = settings_format_line(key, "v");
        const auto parsed = settings_parse_line(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(parsed) << key;
        EXPECT_EQ(parsed->key, key);
    }
}

}  // namespace
