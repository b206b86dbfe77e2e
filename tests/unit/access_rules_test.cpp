/*
 * Tests the access-rule helpers against fixed cases. It checks the portal URL pattern built from
 * the build's portal host, which URL patterns compile_url_pattern accepts, glob matching of view
 * labels, the command table read from the built capability files, and refusal of faulty capability
 * files. Each test loops over a table of cases under SCOPED_TRACE, so a failure names the case
 * that broke.
 */
#include "main/access_rules.h"

#include "build_settings.h"

#include <gtest/gtest.h>

namespace {

using namespace quillmont;

// The portal origin has a scheme and host but no port, so the cases below can append a port, path
// or suffix to it.
std::string const kPortalOrigin = std::string("https://") + build::kPortalHost;

TEST(AccessRules, PortalPatternMatchesOnlyThePortalOrigin)
{
    auto const pattern = portal_url_pattern();
    ASSERT_TRUE(pattern.has_value()) << pattern.error();
    struct Case {
        std::string address;
        bool matches;
    };
    // Only the portal's https host on the default port matches, whether 443 is written out or not.
    // Another port, http or wss, a subdomain, or a host that merely starts with the portal host
    // all fail.
    for (auto const& c : { Case { kPortalOrigin + "/", true }, Case { kPortalOrigin + "/crm/a?b=1#c", true }, Case { kPortalOrigin + ":443/x", true },
             Case { "https://me:pw@" + std::string(build::kPortalHost) + "/", true },  // user name and password are not given
             Case { kPortalOrigin + ":8443/", false }, Case { "http://" + std::string(build::kPortalHost) + "/", false },
             Case { "https://x." + std::string(build::kPortalHost) + "/", false },
             Case { kPortalOrigin + ".example.com/", false }, Case { "wss://" + std::string(build::kPortalHost) + "/", false } }) {
        SCOPED_TRACE(c.address);
        auto const address = url::parse_url(c.address);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(pattern->matches(*address), c.matches);
    }
}

TEST(AccessRules, UrlPatternsOutsideTheSupportedFormAreRefused)
{
    struct Case {
        char const* text;
        bool compiles;
    };
    for (auto const& c : { Case { "https://example.com/*", true }, Case { "https://Example.COM/app", true }, Case { "http://localhost:8080/*", true },
             Case { "https://*.example.com/*", false }, Case { "https://example.com", false }, Case { "example.com/*", false },
             Case { "https://example.com:port/*", false }, Case { "https://example.com/:id", false },
             Case { "https://example.com/a*b/*", false }, Case { "https://a@example.com/*", false } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(compile_url_pattern(c.text).has_value(), c.compiles);
    }
    // An exact path ignores the query but does not match a longer path.
    auto const exact = compile_url_pattern("https://Example.COM/app");
    ASSERT_TRUE(exact.has_value());
    EXPECT_TRUE(exact->matches(*url::parse_url("https://example.com/app?x")));
    EXPECT_FALSE(exact->matches(*url::parse_url("https://example.com/app/more")));
}

TEST(AccessRules, LabelPatterns)
{
    struct Case {
        char const* pattern;
        char const* label;
        bool matches;
    };
    // Matching is case-sensitive and covers the whole label. A star may match nothing, so "tab-"
    // fits "tab-*", while ? takes exactly one character.
    for (auto const& c : { Case { "main", "main", true }, Case { "main", "Main", false }, Case { "main", "main2", false },
             Case { "tab-*", "tab-12", true }, Case { "tab-*", "tab-", true }, Case { "tab-*", "tab", false },
             Case { "t?b", "tab", true }, Case { "*a*b", "xxaxxb", true }, Case { "*a*b", "xxab-", false } }) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
        auto const pattern = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->matches(c.label), c.matches);
    }
    // An empty pattern, bracket classes and brace alternatives do not compile.
    for (auto const* unsupported : { "", "[ab]", "{a,b}" }) {
        SCOPED_TRACE(unsupported);
        EXPECT_FALSE(GlobPattern::compile(unsupported).has_value());
    }
}

TEST(AccessRules, TheBuiltRulesNameEachCommandOnce)
{
    auto const table = read_access_rules(capability_files());
    ASSERT_TRUE(table.has_value()) << table.error();
    std::vector<std::string> names;
    // The comparison relies on the order the table yields its names; the expected list is
    // alphabetical, with each command once.
    for (auto const& [name, rule] : *table)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string> { "attention", "bar", "capture", "capture_out", "capture_piece", "capture_result",
                         "capture_take", "kit_connect", "kit_install", "kit_install_python", "kit_remove", "kit_status", "notify",
                         "panel", "return_listen", "sign_in_listen", "start_path", "tab" }));
}

TEST(AccessRules, FaultyCapabilityFilesAreRefused)
{
    struct Case {
        char const* what;
        std::vector<CapabilityFile> files;
    };
    // Put into two files, this same text makes notify appear twice across the set.
    constexpr std::string_view notify_remote = R"({"context": "remote", "rules": [{"commands": ["notify"], "windows": ["main"]}]})";
    std::vector<Case> const cases {
        { "a command in two files", { { "a.json", notify_remote }, { "b.json", notify_remote } } },
        { "a command twice in one rule", { { "a.json", R"({"context": "local", "rules": [{"commands": ["bar", "bar"]}]})" } } },
        { "an unknown context", { { "a.json", R"({"context": "anywhere", "rules": []})" } } },
        { "no rules", { { "a.json", R"({"context": "local"})" } } },
        { "a label pattern it cannot read", { { "a.json", R"({"context": "local", "rules": [{"commands": ["bar"], "webviews": ["[b]ar"]}]})" } } },
        { "a label that is not a text", { { "a.json", R"({"context": "local", "rules": [{"commands": ["bar"], "webviews": [1]}]})" } } },
        { "not JSON", { { "a.json", "{" } } },
    };
    // Each case carries one flaw, and any one flaw must make the whole read fail.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read_access_rules(c.files).has_value());
    }
}

}  // namespace
