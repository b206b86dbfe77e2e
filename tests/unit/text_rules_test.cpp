// The one UTF-8 reader and the one ASCII case fold every parser of outside text uses, and the
// readers that used to carry their own copies agreeing with them.
#include "platform/ascii.h"
#include "platform/utf8.h"
#include "shared/address_rules.h"
#include "shared/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillmont {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
    char const* what;
    std::string_view bytes;
    char32_t code;
    std::size_t length;
    bool valid;
};

constexpr char32_t kBad = platform::kReplacementCharacter;

// Each row reads the sequence at the start of `bytes`.
constexpr DecodeCase kDecodeCases[] = {
    { "ASCII", "A", U'A', 1, true },
    { "NUL", "\0"sv, 0, 1, true },
    { "last one-byte", "\x7F", 0x7F, 1, true },
    { "first two-byte", "\xC2\x80", 0x80, 2, true },
    { "last two-byte", "\xDF\xBF", 0x7FF, 2, true },
    { "first three-byte", "\xE0\xA0\x80", 0x800, 3, true },
    { "before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true },
    { "after the surrogates", "\xEE\x80\x80", 0xE000, 3, true },
    { "U+FFFD itself", "\xEF\xBF\xBD", 0xFFFD, 3, true },
    { "last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, true },
    { "first four-byte", "\xF0\x90\x80\x80", 0x10000, 4, true },
    { "last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true },
    { "overlong two-byte NUL", "\xC0\x80", kBad, 1, false },
    { "overlong two-byte 'A'", "\xC1\x81", kBad, 1, false },
    { "overlong three-byte", "\xE0\x80\xAF", kBad, 1, false },
    { "overlong three-byte NEL", "\xE0\x82\x85", kBad, 1, false },
    { "overlong three-byte, last", "\xE0\x9F\xBF", kBad, 1, false },
    { "overlong four-byte", "\xF0\x80\x80\xAF", kBad, 1, false },
    { "overlong four-byte, last", "\xF0\x8F\xBF\xBF", kBad, 1, false },
    { "first high surrogate", "\xED\xA0\x80", kBad, 1, false },
    { "last low surrogate", "\xED\xBF\xBF", kBad, 1, false },
    { "surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", kBad, 1, false },
    { "just above U+10FFFF", "\xF4\x90\x80\x80", kBad, 1, false },
    { "lead F5", "\xF5\x80\x80\x80", kBad, 1, false },
    { "lead F7", "\xF7\xBF\xBF\xBF", kBad, 1, false },
    { "lead F8", "\xF8\x88\x80\x80\x80", kBad, 1, false },
    { "lead FF", "\xFF", kBad, 1, false },
    { "two-byte cut at the end", "\xC3", kBad, 1, false },
    { "three-byte cut after one", "\xE2", kBad, 1, false },
    { "three-byte cut after two", "\xE2\x82", kBad, 2, false },
    { "four-byte cut after three", "\xF0\x9F\x98", kBad, 3, false },
    { "three-byte broken by ASCII", "\xE2\x82" "A", kBad, 2, false },
    { "stray continuation", "\x80", kBad, 1, false },
    { "stray last continuation", "\xBF" "A", kBad, 1, false },
};

TEST(TextRules, DecodesOnlyWellFormedSequences)
{
    for (auto const& row : kDecodeCases) {
        SCOPED_TRACE(row.what);
        auto const sequence = platform::decode_utf8(row.bytes, 0);
        EXPECT_EQ(sequence.code, row.code);
        EXPECT_EQ(sequence.length, row.length);
        EXPECT_EQ(sequence.valid, row.valid);
        // A text is valid exactly when it is one well-formed sequence here.
        if (row.length == row.bytes.size())
            EXPECT_EQ(platform::is_valid_utf8(row.bytes), row.valid);
        else
            EXPECT_FALSE(platform::is_valid_utf8(row.bytes));
    }
}

TEST(TextRules, WritesEachValidFormBack)
{
    for (auto const& row : kDecodeCases) {
        if (!row.valid)
            continue;
        SCOPED_TRACE(row.what);
        std::string written;
        platform::append_utf8(written, row.code);
        EXPECT_EQ(written, row.bytes.substr(0, row.length));
    }
}

TEST(TextRules, DecodesAtAnOffsetWithoutReadingPastTheEnd)
{
    // A sequence cut by the end of the text after valid ones.
    std::string_view const text = "a\xC3\xA9\xF0\x9F";
    EXPECT_EQ(platform::decode_utf8(text, 1).code, U'é');
    auto const cut = platform::decode_utf8(text, 3);
    EXPECT_FALSE(cut.valid);
    EXPECT_EQ(cut.length, 2u);
}

// Readers that keep one U+FFFD per stray byte and those that keep one per broken sequence (the
// address parser's repair) both write the same replacement.
TEST(TextRules, ReadersReplaceWhatIsNotWellFormed)
{
    struct Row {
        char const* what;
        std::string_view text;
        std::string clipped;
        std::string repaired;
    };
    Row const rows[] = {
        { "surrogate", "a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz" },
        { "cut at the end", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD" },
        { "well-formed", "a\xC3\xA9", "a\xC3\xA9", "a\xC3\xA9" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(shared::clip_text(row.text, 100), row.clipped);
        EXPECT_EQ(platform::utf8_with_replacement(row.text), row.repaired);
    }
}

// White space is read with the same strictness: a space or line break written in an overlong or
// out-of-range form is not one, so it is not trimmed or counted.
TEST(TextRules, WhiteSpaceIsReadStrictly)
{
    struct Row {
        char const* what;
        std::string_view bytes;
        bool white;
    };
    Row const rows[] = {
        { "NEL", "\xC2\x85", true },
        { "ideographic space", "\xE3\x80\x80", true },
        { "overlong NEL", "\xE0\x82\x85", false },
        { "overlong space", "\xF0\x80\x80\xA0", false },
        { "overlong ideographic space", "\xF0\x83\x80\x80", false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.what);
        std::string const text = std::string(row.bytes) + "x" + std::string(row.bytes);
        EXPECT_EQ(shared::has_white_space(text), row.white);
        EXPECT_EQ(shared::trim_white_space(text) == "x", row.white);
    }
}

TEST(TextRules, CaseFoldTouchesOnlyAsciiLetters)
{
    std::string const bytes = "AZaz09@[`{ \xC3\x89\xC3\xA9\xCE\x91\xFF";
    EXPECT_EQ(platform::ascii_lowercase(bytes), "azaz09@[`{ \xC3\x89\xC3\xA9\xCE\x91\xFF");
    for (int byte = 0; byte < 256; ++byte) {
        auto const c = static_cast<char>(byte);
        char const expected = byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : c;
        EXPECT_EQ(platform::ascii_lower(c), expected) << byte;
    }
    EXPECT_TRUE(platform::equals_ignoring_ascii_case("Location", "LOCATION"));
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));
    EXPECT_FALSE(platform::equals_ignoring_ascii_case("host", "hosts"));
    EXPECT_EQ(platform::ascii_uppercase(bytes), "AZAZ09@[`{ \xC3\x89\xC3\xA9\xCE\x91\xFF");
}

// The classes at the edges of each range, and a byte of UTF-8 in none of them.
TEST(TextRules, AsciiClassesEndWhereTheirRangesDo)
{
    struct Row {
        char c;
        bool digit, upper, lower, hex, lower_hex;
    };
    Row const rows[] = {
        { '/', false, false, false, false, false },
        { '0', true, false, false, true, true },
        { '9', true, false, false, true, true },
        { ':', false, false, false, false, false },
        { '@', false, false, false, false, false },
        { 'A', false, true, false, true, false },
        { 'F', false, true, false, true, false },
        { 'G', false, true, false, false, false },
        { 'Z', false, true, false, false, false },
        { '[', false, false, false, false, false },
        { '`', false, false, false, false, false },
        { 'a', false, false, true, true, true },
        { 'f', false, false, true, true, true },
        { 'g', false, false, true, false, false },
        { 'z', false, false, true, false, false },
        { '{', false, false, false, false, false },
        { '\0', false, false, false, false, false },
        { '\xC3', false, false, false, false, false },
        { '\x80', false, false, false, false, false },
        { '\xFF', false, false, false, false, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(row.c)));
        EXPECT_EQ(platform::is_ascii_digit(row.c), row.digit);
        EXPECT_EQ(platform::is_ascii_upper_alpha(row.c), row.upper);
        EXPECT_EQ(platform::is_ascii_lower_alpha(row.c), row.lower);
        EXPECT_EQ(platform::is_ascii_alpha(row.c), row.upper || row.lower);
        EXPECT_EQ(platform::is_ascii_alphanumeric(row.c), row.digit || row.upper || row.lower);
        EXPECT_EQ(platform::is_ascii_hex_digit(row.c), row.hex);
        EXPECT_EQ(platform::is_ascii_lower_hex_digit(row.c), row.lower_hex);
        EXPECT_EQ(platform::ascii_upper(row.c), row.lower ? static_cast<char>(row.c - 32) : row.c);
    }
}

}  // namespace
}  // namespace quillmont
