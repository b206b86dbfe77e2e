/*
 * Checks the address and caller rules against fixed tables. Parsed addresses are sorted into
 * portal, internal and web kinds, and sign-in hosts are recognised. Portal paths and tab targets
 * become full addresses or are refused, only some schemes may be opened outside, text is clipped,
 * and each caller check admits only its own views on their own pages. Expected addresses are built
 * from the build's host constants through `kPortal` and `kInternal`. `parsed` turns each table's
 * text into a `url::Url`.
 */
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "tabs/tab_target.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

using namespace quillmont;

// The scheme plus the build's portal host with no trailing slash, so cases can append a port or a
// path directly.
std::string const kPortal = std::string("https://") + build::kPortalHost;
// The internal origin uses plain http, unlike the portal's https.
std::string const kInternal = std::string("http://") + build::kInternalHost;

// Takes its argument by value and returns the upper-cased copy, so a case can test that host
// matching ignores letter case.
std::string upper(std::string text)
{
    // The cast to unsigned char keeps bytes above 0x7F out of `toupper`'s undefined negative
    // range.
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A parse failure is recorded as a non-fatal test failure naming the text, and a default `Url` is
// returned so the table loop goes on to the next case.
url::Url parsed(std::string const& text)
{
    auto address = url::parse_url(text);
    EXPECT_TRUE(address.has_value()) << text;
    return address ? *address : url::Url {};
}

// The origins are compared as exact strings: scheme and host only, with no slash or port.
TEST(AddressRules, PortalOriginIsTheBuildsHost)
{
    EXPECT_EQ(shared::portal_origin(), kPortal);
    EXPECT_EQ(shared::internal_origin(), kInternal);
}

TEST(AddressRules, KindsOfAddress)
{
    // The expected answers of the three predicates for one address; an address may be both portal
    // and web.
    struct Case {
        std::string address;
        bool portal;
        bool internal;
        bool web;
    };
    // From the rows: portal means https, the exact host and the default port, and a user name or
    // password does not stop the match. Internal means that host under any scheme and is never
    // web. Web is only http or https on any other host.
    std::vector<Case> const cases {
        { kPortal + "/", true, false, true },
        { kPortal + "/crm?x=1#y", true, false, true },
        { kPortal + ":443/crm", true, false, true },  // the default port is not serialised
        { upper(kPortal) + "/", true, false, true },  // hosts are lower-cased by parsing
        { kPortal + ":8443/crm", false, false, true },
        { std::string("http://") + build::kPortalHost + "/crm", false, false, true },
        { "https://user:pw@" + std::string(build::kPortalHost) + "/", true, false, true },
        { std::string("https://") + build::kPortalHost + ".example.com/", false, false, true },
        { "about:blank", false, false, false },
        { "data:text/html,hi", false, false, false },
        { kInternal + "/index.html", false, true, false },
        { std::string("https://") + build::kInternalHost + "/bar.html", false, true, false },  // any scheme on that host
        { std::string("ftp://") + build::kInternalHost + "/", false, true, false },
        { "http://example.com/", false, false, true },
        { "https://example.com/crm", false, false, true },
        { "ftp://example.com/", false, false, false },
        { "mailto:a@example.com", false, false, false },
        { "file:///etc/passwd", false, false, false },
    };
    for (auto const& c : cases) {
        // Labels any failure in this iteration with the address under test.
        SCOPED_TRACE(c.address);
        auto const address = parsed(c.address);
        EXPECT_EQ(shared::is_portal_url(address), c.portal);
        EXPECT_EQ(shared::is_internal_url(address), c.internal);
        EXPECT_EQ(shared::is_web_url(address), c.web);
    }
}

TEST(AddressRules, SignInHosts)
{
    // The build's sign-in hosts are one string separated by semicolons, and only the first two
    // entries are used. Without a ';', `find` gives npos, so `first` is the whole string and `npos
    // + 1` wraps to 0, which makes `second` the whole string as well.
    std::string_view const hosts = build::kSignInHosts;
    auto const first = std::string(hosts.substr(0, hosts.find(';')));
    auto const second = std::string(hosts.substr(hosts.find(';') + 1));
    struct Case {
        std::string address;
        bool sign_in;
    };
    // Matching ignores scheme, port, letter case and trailing dots on the host. A subdomain of a
    // sign-in host, the host appearing only in the path, and a mailto address are all rejected.
    for (auto const& c : { Case { "https://" + first + "/o/oauth2", true }, Case { "https://" + second + "/", true },
             Case { "https://" + upper(first) + "/", true }, Case { "http://" + first + ":8080/", true },
             // A browser loads a host with trailing dots as the same host: still a sign-in page.
             Case { "https://" + first + "./o/oauth2", true }, Case { "https://" + upper(second) + "../", true },
             Case { "https://x." + first + "/", false }, Case { "https://example.com/" + first, false },
             Case { "mailto:someone@" + first, false } }) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(shared::is_sign_in_host(parsed(c.address)), c.sign_in);
    }
}

// Each row pairs a path with the full portal address it should give, or with nullopt when it must
// be refused.
TEST(AddressRules, PortalPaths)
{
    struct Case {
        char const* what;
        std::string path;
        std::optional<std::string> address;
    };
    // One slash plus 1999 letters is 2000 bytes, the longest path accepted; the "2001 bytes" case
    // adds one letter and is refused.
    std::string const long_path = "/" + std::string(1999, 'a');
    // The path must begin with exactly one slash and contain no control character, whether C0, DEL
    // or the two-byte C1 U+0085. Dot segments are resolved and non-control characters such as
    // U+00A0 are percent-encoded.
    std::vector<Case> const cases {
        { "root", "/", kPortal + "/" },
        { "query and fragment kept", "/crm?a=1&b=2#top", kPortal + "/crm?a=1&b=2#top" },
        { "dot segments resolved on the portal", "/a/../b", kPortal + "/b" },
        { "no leading slash", "crm", std::nullopt },
        { "empty", "", std::nullopt },
        { "two slashes", "//evil.example/", std::nullopt },
        { "slash and backslash", "/\\evil.example/", std::nullopt },
        { "2000 bytes", long_path, kPortal + long_path },
        { "2001 bytes", long_path + "a", std::nullopt },
        { "a tab character", "/a\tb", std::nullopt },
        { "U+0085", "/a\xC2\x85", std::nullopt },
        { "DEL", "/a\x7F", std::nullopt },
        { "U+00A0", "/a\xC2\xA0", kPortal + "/a%C2%A0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const address = shared::portal_url_for_path(c.path);
        // ASSERT ends the whole test if presence differs, so `href` is only read when an address
        // exists.
        ASSERT_EQ(address.has_value(), c.address.has_value());
        if (address) {
            EXPECT_EQ(address->href(), *c.address);
        }
    }
}

// Each row pairs tab text with the address it should open, or with nullopt when it must be
// refused.
TEST(AddressRules, TabTargets)
{
    struct Case {
        char const* what;
        std::string text;
        std::optional<std::string> address;
    };
    std::string const site = "https://example.com/";
    // `site` is 20 bytes, so 3980 letters are added to reach exactly 4000, the longest accepted
    // text.
    std::string const at_limit = site + std::string(4000 - site.size(), 'a');
    // Text starting with one slash goes to the portal, and absolute http and https addresses pass
    // through normalised. A trailing slash is added to a bare host. ftp, any user name or
    // password, the internal host, empty text and relative text are refused.
    std::vector<Case> const cases {
        { "portal root", "/", kPortal + "/" },
        { "portal path", "/crm", kPortal + "/crm" },
        { "two slashes", "//example.com/", std::nullopt },
        { "web site", "https://example.com/a?b#c", "https://example.com/a?b#c" },
        { "http site", "http://example.com", "http://example.com/" },
        { "ftp", "ftp://example.com/", std::nullopt },
        { "user name", "https://me@example.com/", std::nullopt },
        { "password", "https://:pw@example.com/", std::nullopt },
        { "internal page", kInternal + "/index.html", std::nullopt },
        { "4000 bytes", at_limit, at_limit },
        { "4001 bytes", at_limit + "a", std::nullopt },
        { "empty", "", std::nullopt },
        { "relative", "crm", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const address = tabs::parse_tab_target(c.text);
        ASSERT_EQ(address.has_value(), c.address.has_value());
        if (address) {
            EXPECT_EQ(address->href(), *c.address);
        }
    }
}

// Only mailto, tel, http and https reach the opener callback. javascript, file, ftp and the app's
// own quillmont scheme are never handed on.
TEST(AddressRules, OnlySomeSchemesGoOutside)
{
    struct Case {
        std::string address;
        bool opened;
    };
    for (auto const& c : { Case { "mailto:a@example.com", true }, Case { "tel:+15550100", true }, Case { "https://example.com/", true },
             Case { "http://example.com/", true }, Case { "ftp://example.com/", false }, Case { "javascript:alert(1)", false },
             Case { "file:///etc/passwd", false }, Case { "quillmont://open?path=%2F", false } }) {
        SCOPED_TRACE(c.address);
        std::vector<std::string> opened;
        // The callback only records what would be opened, so nothing leaves the test process.
        shared::open_outside(parsed(c.address), [&](std::string const& text) { opened.push_back(text); });
        // The expected text is the re-parsed address's `href`, the serialised form rather than the
        // raw table text.
        EXPECT_EQ(opened, c.opened ? std::vector<std::string> { parsed(c.address).href() } : std::vector<std::string> {});
    }
}

TEST(ClipText, DropsControlCharactersAndCountsCharacters)
{
    struct Case {
        std::string text;
        std::size_t count;
        std::string clipped;
    };
    for (auto const& c : {
             // The explicit length of 6 keeps the embedded NUL, which the literal would otherwise
             // end at. NUL and U+0085 are dropped, so a count of 2 keeps "ab".
             Case { std::string("a\0b\xC2\x85" "c", 6), 2, "ab" },
             Case { "abc", 0, "" },
             Case { "abc", 10, "abc" },
             Case { "\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t" },           // characters, not bytes
             Case { "a\xC2\xA0" "b", 2, "a\xC2\xA0" },               // U+00A0 is not a control character
             Case { "\x7F\x1F\n\tx", 5, "x" },
             Case { "\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80" },
             Case { "a\xFF" "b", 3, "a\xEF\xBF\xBD" "b" },           // a stray byte stays one character
         }) {
        SCOPED_TRACE(c.text);
        // The clipped result must match exactly: controls removed, stray bytes replaced, and the
        // count applied to what remains.
        EXPECT_EQ(shared::clip_text(c.text, c.count), c.clipped);
    }
}

// Each caller view, built from a label and a page address, is put through all five caller checks.
TEST(CallerChecks, EachCheckAdmitsItsViewsOnItsPages)
{
    struct Case {
        std::string label;
        std::string url;
        // The expected admission for each of the five checks, in the order they are called below.
        bool portal, sidebar, capture, portal_or_sidebar, title_bar;
    };
    std::string const portal_page = kPortal + "/crm";
    std::string const other_frame = "https://example.com/crm";
    // From the rows: any label starting with lower-case "tab-" on the portal origin is a portal
    // view, even "tab-" alone. "side" must be exact, and the title-bar labels must be on the
    // internal host. An empty or unreadable address admits nothing.
    std::vector<Case> const cases {
        { "tab-1", portal_page, true, false, false, true, false },
        { "tab-12", kPortal + ":443/", true, false, false, true, false },
        { "tab-1", other_frame, false, false, false, false, false },           // a web page in a portal tab
        { "tab-1", kPortal + ":8443/", false, false, false, false, false },
        { "tab-3", kInternal + "/index.html", false, false, false, false, false },  // the opening page
        { "tab-", portal_page, true, false, false, true, false },
        { "tab", portal_page, false, false, false, false, false },
        { "Tab-1", portal_page, false, false, false, false, false },
        { "side", kPortal + "/ext/panel", false, true, false, true, false },
        { "side", other_frame, false, false, false, false, false },
        { "sidebar", kPortal + "/ext/panel", false, false, false, false, false },
        { "capture", kInternal + "/capture.html", false, false, true, false, false },
        { "capture", portal_page, false, false, false, false, false },
        { "bar", kInternal + "/bar.html", false, false, false, false, true },
        { "nav", kInternal + "/nav.html", false, false, false, false, true },
        { "menu", kInternal + "/menu.html", false, false, false, false, true },
        { "tools", kInternal + "/tools.html", false, false, false, false, true },
        { "bar", portal_page, false, false, false, false, false },
        { "main", kInternal + "/bar.html", false, false, false, false, false },
        { "tab-1", "", false, false, false, false, false },                    // address could not be read
        { "side", "", false, false, false, false, false },
        { "bar", "", false, false, false, false, false },
        { "capture", "not a url", false, false, false, false, false },
    };
    // Turns a check's result into "admitted" or its refusal text, so a failure shows which message
    // came back.
    auto const outcome = [](std::expected<void, std::string> const& result) { return result ? std::string("admitted") : result.error(); };
    auto const expect = [](bool admitted, char const* refusal) { return admitted ? std::string("admitted") : std::string(refusal); };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label + " at " + c.url);
        // The window is always "main"; only the label and page address vary.
        platform::CallerView const caller { c.label, "main", c.url };
        EXPECT_EQ(outcome(shared::require_portal(caller)), expect(c.portal, "only the Quillmont Portal may do this"));
        EXPECT_EQ(outcome(shared::require_sidebar(caller)), expect(c.sidebar, "only the Quillmont sidebar may do this"));
        EXPECT_EQ(outcome(shared::require_capture_window(caller)), expect(c.capture, "only the Quillmont capture window may do this"));
        // The combined portal-or-sidebar check refuses with the sidebar's text, not the portal's.
        EXPECT_EQ(outcome(shared::require_portal_or_sidebar(caller)), expect(c.portal_or_sidebar, "only the Quillmont sidebar may do this"));
        EXPECT_EQ(outcome(shared::require_title_bar(caller)), expect(c.title_bar, "only the Quillmont title bar may do this"));
    }
}

}  // namespace
