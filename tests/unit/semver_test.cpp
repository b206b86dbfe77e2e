/*
 * Checks a semantic version parser, its text form and its ordering. `parse_semver` returns an
 * expected-style result whose `error()` is printable text, and `semver_text` must give back
 * exactly the text that was accepted. `semver_precedence` orders by major, minor, patch and
 * pre-release and ignores build metadata. `==` still tells apart versions whose build metadata
 * differs.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmont::platform {
namespace {

TEST(SemVer, ParsesOnlyWholeVersions)
{
    struct Case {
        char const* text;
        bool ok;
    } const cases[] = {
        { "0.1.10", true },
        { "1.0.0-alpha.1", true },
        { "1.0.0-0.3.7", true },
        { "1.0.0-x-y-z.--", true },
        { "1.0.0-alpha+001", true },
        { "1.0.0+20130313144700", true },
        { "1.0.0-beta+exp.sha.5114f85", true },
        { "18446744073709551615.0.0", true },
        { "18446744073709551616.0.0", false },  // past 64 bits
        { "1.0", false },
        { "1.0.0.0", false },
        { "v1.0.0", false },
        { " 1.0.0", false },
        { "1.0.0 ", false },
        { "01.0.0", false },
        { "1.00.0", false },
        { "1.0.0-01", false },                  // numeric pre-release with a leading zero
        { "1.0.0-", false },
        { "1.0.0-a..b", false },
        { "1.0.0+", false },
        { "1.0.0+a_b", false },
        { "1.0.0-ä", false },
        { "+1.0.0", false },
        { "1.-0.0", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const version = parse_semver(c.text);
        // `error()` is only read when parsing failed, so a wrongly refused text shows the parser's
        // reason in the failure message.
        EXPECT_EQ(version.has_value(), c.ok) << (version ? "" : version.error());
        if (version) {
            // Every accepted text must print back byte for byte, so the parser keeps identifiers
            // as written, such as the `001` of `1.0.0-alpha+001`.
            EXPECT_EQ(semver_text(*version), c.text);
        }
    }
    auto const version = parse_semver("1.2.3-rc.1+b.7");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->major, 1u);
    EXPECT_EQ(version->minor, 2u);
    EXPECT_EQ(version->patch, 3u);
    EXPECT_EQ(version->pre_release, (std::vector<std::string> { "rc", "1" }));
    EXPECT_EQ(version->build, (std::vector<std::string> { "b", "7" }));
}

TEST(SemVer, PrecedenceOrdersAscendingChain)
{
    // Each is lower than the next; the chain of the standard's own example, plus numbers that
    // a text comparison would order wrongly.
    char const* const chain[] = {
        "0.9.99", "0.10.0", "1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        for (std::size_t j = 0; j < std::size(chain); ++j) {
            SCOPED_TRACE(std::string(chain[i]) + " vs " + chain[j]);
            auto const a = parse_semver(chain[i]);
            auto const b = parse_semver(chain[j]);
            ASSERT_TRUE(a && b);
            // The indices stand for the expected order. For example, i = 2 (`1.0.0-0`) against j =
            // 4 (`1.0.0-10`) must be less, which a text comparison would get wrong. Every ordered
            // pair is compared, including each entry with itself, so equal is expected only when i
            // == j.
            EXPECT_EQ(semver_precedence(*a, *b), i <=> j);
        }
    }
}

TEST(SemVer, BuildMetadataHasNoPrecedenceButKeepsVersionsApart)
{
    auto const a = *parse_semver("1.0.0+a");
    auto const b = *parse_semver("1.0.0+b");
    auto const plain = *parse_semver("1.0.0");
    EXPECT_EQ(semver_precedence(a, b), std::strong_ordering::equal);
    EXPECT_EQ(semver_precedence(a, plain), std::strong_ordering::equal);
    // Precedence treats `+a` and `+b` as equal, but `==` compares the build identifiers too, so
    // these two versions differ.
    EXPECT_NE(a, b);
    EXPECT_EQ(a, *parse_semver("1.0.0+a"));
    // A pre-release ranks below its release whatever build metadata either one carries.
    EXPECT_EQ(semver_precedence(*parse_semver("1.0.0-rc.1+z"), plain), std::strong_ordering::less);
}

}  // namespace
}  // namespace quillmont::platform
