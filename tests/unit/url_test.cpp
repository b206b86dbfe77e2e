// Behaviour of the URL parser that the rest of the program leans on, and the parts the
// web-platform-tests data does not cover (file: URLs, invalid UTF-8, form encoding).
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillmont::url::form_encode;
using quillmont::url::parse_url;
using quillmont::url::query_pairs;
using quillmont::url::Url;

// Parses from an exact-size heap copy, so that AddressSanitizer catches any read past the end.
std::expected<Url, std::string> parse_exact(std::string_view text, Url const* base = nullptr)
{
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return parse_url(std::string_view(copy.get(), text.size()), base);
}

struct HrefCase {
    std::string_view input;
    std::string_view base;  // empty: no base
    std::string_view href;  // empty: must fail
};

void expect_href(HrefCase const& c)
{
    SCOPED_TRACE(std::string("input <") + std::string(c.input) + "> base <" + std::string(c.base) + ">");
    std::optional<Url> base;
    if (!c.base.empty()) {
        auto parsed = parse_exact(c.base);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        base = *parsed;
    }
    auto const result = parse_exact(c.input, base ? &*base : nullptr);
    if (c.href.empty()) {
        EXPECT_FALSE(result.has_value()) << result->href();
        return;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->href(), c.href);
    auto const again = parse_exact(result->href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), result->href());
}

TEST(Url, ResolvesRelativeReferences)
{
    constexpr std::string_view base = "https://example.com/a/b?c#d";
    HrefCase const cases[] = {
        {"x", base, "https://example.com/a/x"},
        {"../x", base, "https://example.com/x"},
        {"../../../x", base, "https://example.com/x"},
        {"./", base, "https://example.com/a/"},
        {"/x/./y/%2e%2E/z", base, "https://example.com/x/z"},
        {"?q", base, "https://example.com/a/b?q"},
        {"#f", base, "https://example.com/a/b?c#f"},
        {"", base, "https://example.com/a/b?c"},
        {"//other.org/p", base, "https://other.org/p"},
        {"\\\\other.org\\p", base, "https://other.org/p"},
        {"https:x", base, "https://example.com/a/x"},
        {"http:x", base, "http://x/"},
        {"sc:x", base, "sc:x"},
        {"x", "sc://h/a/b", "sc://h/a/x"},
        {"x", "mailto:someone", ""},
        {"#frag", "mailto:someone", "mailto:someone#frag"},
        {"x", "", ""},
    };
    for (auto const& c : cases)
        expect_href(c);
}

// The web-platform-tests copy in tests/data has no file: entries, so they are covered here.
TEST(Url, ParsesFileUrls)
{
    HrefCase const cases[] = {
        {"file:///C:/a/../..", "", "file:///C:/"},
        {"file://localhost/x", "", "file:///x"},
        {"file://LOCALHOST/x", "", "file:///x"},
        {"file://C|/x", "", "file:///C:/x"},
        {"file:///C|/x", "", "file:///C:/x"},
        {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
        {"file://example.net/C:/", "", "file://example.net/C:/"},
        {"file://1.2.3.4/x", "", "file://1.2.3.4/x"},
        {"file://[1::8]/C:/", "", "file://[1::8]/C:/"},
        {"file://a b/", "", ""},
        {"file:", "", "file:///"},
        {"foo", "file:///C:/bar/baz", "file:///C:/bar/foo"},
        {"..", "file:///C:/", "file:///C:/"},
        {"/x", "file:///C:/bar", "file:///C:/x"},
        {"/c:/foo", "file:///C:/bar", "file:///c:/foo"},
        {"//host/x", "file:///a", "file://host/x"},
        {"?q", "file:///a/b?x#y", "file:///a/b?q"},
        {"d|", "file:///C:/a/b", "file:///d:"},
        {"d:", "file:///C:/a/b", "d:"},
        {"file:/example.com/", "", "file:///example.com/"},
        {"file://%41.com/", "", "file://a.com/"},
    };
    for (auto const& c : cases)
        expect_href(c);
}

TEST(Url, ParsesHostsAndPorts)
{
    HrefCase const cases[] = {
        {"http://0x7f.1/", "", "http://127.0.0.1/"},
        {"http://017700000001/", "", "http://127.0.0.1/"},
        {"http://4294967295/", "", "http://255.255.255.255/"},
        {"http://4294967296/", "", ""},
        {"http://1.2.3.09/", "", ""},
        {"http://foo.09/", "", ""},
        {"http://foo.0x/", "", ""},
        {"http://1.2.3.4./", "", "http://1.2.3.4/"},
        {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
        {"http://[0:0:1:0:0:0:0:0]/", "", "http://[0:0:1::]/"},
        {"http://[1:0:0:2::3:0]/", "", "http://[1::2:0:0:3:0]/"},
        {"http://[1::2::3]/", "", ""},
        {"https://ÖBB.at/", "", "https://xn--bb-eka.at/"},
        {"https://faß.de/", "", "https://xn--fa-hia.de/"},
        {"https://a..b./", "", "https://a..b./"},
        {"https://-x-.com/", "", "https://-x-.com/"},
        {"https://ab--cd.com/", "", "https://ab--cd.com/"},
        {"https://xn--bb-eka.AT/", "", "https://xn--bb-eka.at/"},
        {"https://xn--zz.com/", "", ""},
        {"https://a%2Fb/", "", ""},
        {"http://a:80/", "", "http://a/"},
        {"https://a:443/", "", "https://a/"},
        {"ws://a:80/", "", "ws://a/"},
        {"wss://a:443/", "", "wss://a/"},
        {"ftp://a:21/", "", "ftp://a/"},
        {"https://a:80/", "", "https://a:80/"},
        {"http://a:0080/", "", "http://a/"},
        {"http://a:65535/", "", "http://a:65535/"},
        {"http://a:65536/", "", ""},
        {"http://a:99999999999999999999/", "", ""},
        {"sc://a:80/", "", "sc://a:80/"},
        {"sc://%C3%B6%20x/", "", "sc://%C3%B6%20x/"},
        {"sc://a^b/", "", ""},
        {"sc://%C3%B6x/", "", "sc://%C3%B6x/"},
        {"sc://öx/", "", "sc://%C3%B6x/"},
        {"http://user@/", "", ""},
        {"http://a@b@c/", "", "http://a%40b@c/"},
        {"http://:pass@h/", "", "http://:pass@h/"},
    };
    for (auto const& c : cases)
        expect_href(c);
}

// Domains as UTS #46 processes them for the URL Standard: nontransitional, CheckBidi and
// CheckJoiners on, CheckHyphens and the DNS length limits off, no STD3 rules.
struct DomainCase {
    std::string input;     // the host as typed in "https://{input}/"
    std::string hostname;  // empty: the URL must not parse
};

void expect_domains(std::vector<DomainCase> const& cases)
{
    for (auto const& c : cases) {
        std::string const input = "https://" + c.input + "/";
        SCOPED_TRACE("host <" + c.input + ">");
        auto const url = parse_exact(input);
        if (c.hostname.empty()) {
            EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->hostname(), c.hostname);
        EXPECT_EQ(url->href(), "https://" + c.hostname + "/");
    }
}

TEST(Url, HyphensAnywhereInALabelAreAllowed)
{
    expect_domains({
        {"a\u2020--", "xn--a---kp0a"},
        {"-\u2020", "xn----xhn"},
        {"\u2020-", "xn----whn"},
        {"ab--\u2020", "xn--ab---yb7a"},
        {"ab--\u00FC", "xn--ab---3ra"},
        // An ASCII label beside one that needs UTS #46 keeps its hyphens too.
        {"-x-.\u00FC", "-x-.xn--tda"},
        {"ab--cd.\u00FC", "ab--cd.xn--tda"},
        {"-.\u00FC", "-.xn--tda"},
    });
}

TEST(Url, LabelsBeyondDnsLimitsAreKept)
{
    std::string const a63(63, 'a');
    std::string const a64(64, 'a');
    std::string umlauts64;
    for (int i = 0; i < 64; ++i)
        umlauts64 += "\u00FC";
    std::string const punycode64 = "xn--tda" + std::string(63, 'a');
    std::string const long_domain = a63 + "." + a63 + "." + a63 + "." + a63 + ".\u00FC";
    // 200 times "é": its Unicode form is twice as long as the ACE label.
    std::string const ace200 = "xn--9ca" + std::string(199, 'a');
    expect_domains({
        {a63 + "\u00FC", "xn--" + a63 + "-tsg"},
        {umlauts64, punycode64},
        {umlauts64 + "." + umlauts64, punycode64 + "." + punycode64},
        {a64 + ".\u00FC", a64 + ".xn--tda"},
        {a64 + "." + a64, a64 + "." + a64},
        {long_domain, a63 + "." + a63 + "." + a63 + "." + a63 + ".xn--tda"},
        {"a..\u00FC.", "a..xn--tda."},
        {"ab--cd." + ace200, "ab--cd." + ace200},
    });
}

TEST(Url, BidiRuleAppliesAcrossTheDomain)
{
    expect_domains({
        {"\u05D0\u05D1", "xn--4dbc"},
        {"\u05D0\u05D1.com", "xn--4dbc.com"},
        {"\u05D0\u05D11", "xn--1-zhcd"},           // a right-to-left label may end in a digit
        {"\u0627\u0661", "xn--mgb0j"},             // Arabic letter and Arabic-Indic digit
        {"\u05D0a", ""},                           // left-to-right letter in a right-to-left label
        {"a\u05D0", ""},                           // right-to-left letter in a left-to-right label
        {"\u05D0\u05D1-", ""},                     // ends in a hyphen: bidi refuses what hyphens allow
        {"\u06271\u0661", ""},                     // European and Arabic-Indic digits mixed
        {"1a.\u05D0", ""},                         // a label starting with a digit in a bidi domain
        {"1a.\u00FC", "1a.xn--tda"},               // the same label elsewhere is fine
    });
}

TEST(Url, JoinersOnlyWhereTheirContextAllows)
{
    expect_domains({
        {"\u0915\u094D\u200C\u0937", "xn--11b2ezcs70k"},  // ZWNJ after a virama
        {"\u0628\u200C\u0628", "xn--ngba799q"},          // ZWNJ between dual-joining letters
        {"\u0915\u094D\u200D\u0937", "xn--11b2ezcw70k"},  // ZWJ after a virama
        {"a\u200Cb", ""},
        {"a\u200Db", ""},
        {"\u200D\u00FC", ""},
    });
}

// Nontransitional processing keeps ß, ς and the joiners instead of mapping them away.
TEST(Url, DeviationCharactersAreKept)
{
    expect_domains({
        {"\u00DF", "xn--zca"},
        {"fa\u00DF.de", "xn--fa-hia.de"},
        {"\u03C2", "xn--3xa"},
        {"\u03C3", "xn--4xa"},
        {"xn--zca.de", "xn--zca.de"},
        {"xn--3xa", "xn--3xa"},
    });
}

TEST(Url, AceLabelsMustDecodeToValidLabels)
{
    expect_domains({
        {"xn--ls8h.la", "xn--ls8h.la"},
        {"XN--LS8H.la", "xn--ls8h.la"},
        {"xn--tda.\u00FC", "xn--tda.xn--tda"},
        {"xn--zz", ""},                  // not Punycode
        {"xn--a-\u00E4", ""},            // Punycode is ASCII only
        {"xn--99999999999", ""},         // overflows while decoding
        {"xn--wca", ""},                 // decodes to "Ü", which UTS #46 maps
        {"xn--xn---3ra", ""},            // decodes to a label that itself begins with "xn--"
        {"xn--ab---3ra", "xn--ab---3ra"},
    });
}

TEST(Url, DomainsAreMappedThenChecked)
{
    expect_domains({
        {"\u2603", "xn--n3h"},
        {"\u00C4b.c", "xn--b-zfa.c"},                   // lower-cased first
        {"e\u0301.com", "xn--9ca.com"},                   // normalised to é
        {"a\u3002b\uFF0Ec\uFF61d", "a.b.c.d"},            // ideographic and fullwidth full stops
        {"\uFF21\uFF22\uFF23.com", "abc.com"},
        {"\uFF05", ""},                                   // maps to "%", forbidden in a domain
        {"\uFF1C", ""},                                   // maps to "<"
        {"\uE000", ""},                                   // private use: disallowed
        {"\u0301a", ""},                                  // begins with a combining mark
        {"\u3002", "."},
        {"\uFF10x7f.1", "127.0.0.1"},                    // mapped to ASCII, then read as IPv4
        {"\u00FC.1", ""},                                 // ends in a number that is no address
    });
}

// Bytes that are not UTF-8 are read as U+FFFD.
TEST(Url, ReadsInvalidUtf8AsReplacementCharacters)
{
    HrefCase const cases[] = {
        {"https://a.com/\xFF", "", "https://a.com/%EF%BF%BD"},
        {"https://a.com/?\xC3", "", "https://a.com/?%EF%BF%BD"},
        {"https://a.com/#\xE2\x82", "", "https://a.com/#%EF%BF%BD"},
        {"https://a.com/\xF0\x9F\x92\xA9", "", "https://a.com/%F0%9F%92%A9"},
        {"https://a.com/\xED\xA0\x80", "", "https://a.com/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://\xFF.com/", "", ""},
        {"https://%FF.com/", "", ""},
        {"sc:\xC0\xAF", "", "sc:%EF%BF%BD%EF%BF%BD"},
    };
    for (auto const& c : cases)
        expect_href(c);
}

TEST(Url, KeepsOpaquePathSpacesThatEndTheHrefEncoded)
{
    HrefCase const cases[] = {
        {"sc:a ?b", "", "sc:a%20?b"},
        {"sc:a #b", "", "sc:a%20#b"},
        {"sc:a b", "", "sc:a b"},
        {"sc:a  ", "", "sc:a"},
    };
    for (auto const& c : cases)
        expect_href(c);
}

TEST(Url, ComparesOriginsAsTheProgramDoes)
{
    struct OriginCase {
        std::string_view input;
        std::string_view origin;
    };
    OriginCase const cases[] = {
        {"https://app.quillmont.com/x", "https://app.quillmont.com"},
        {"https://APP.quillmont.com:443/x", "https://app.quillmont.com"},
        {"https://app.quillmont.com:8443/x", "https://app.quillmont.com:8443"},
        {"http://127.0.0.1:5000/return?x", "http://127.0.0.1:5000"},
        {"http://[::1]:80/", "http://[::1]"},
        {"https://user:pw@a.com/", "https://a.com"},
        {"quillmont://open?id=1", "null"},
        {"file:///C:/x", "null"},
        {"data:text/plain,x", "null"},
        {"about:blank", "null"},
        {"blob:https://a.com/uuid", "https://a.com"},
        {"blob:https://a.com:443/uuid", "https://a.com"},
        {"blob:ftp://a.com/uuid", "null"},
        {"blob:uuid", "null"},
    };
    for (auto const& c : cases) {
        auto const url = parse_exact(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
    EXPECT_EQ(parse_exact("https://a.com:443/")->origin(), parse_exact("https://a.com/b")->origin());
    EXPECT_NE(parse_exact("https://a.com:444/")->origin(), parse_exact("https://a.com/")->origin());
    EXPECT_NE(parse_exact("http://a.com/")->origin(), parse_exact("https://a.com/")->origin());
}

TEST(Url, ExposesComponents)
{
    auto const url = parse_exact("HTTPS://us%20er:p@ss@Example.COM:8443/p/a?q=1&r=%zz#frag");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), "https://us%20er:p%40ss@example.com:8443/p/a?q=1&r=%zz#frag");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "example.com:8443");
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port_number(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->query(), std::optional<std::string>("q=1&r=%zz"));
    EXPECT_EQ(url->fragment(), std::optional<std::string>("frag"));

    auto const plain = parse_exact("https://example.com:443?#");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->href(), "https://example.com/?#");
    EXPECT_EQ(plain->port_number(), std::nullopt);
    EXPECT_EQ(plain->port(), "");
    EXPECT_EQ(plain->query(), std::optional<std::string>(""));
    EXPECT_EQ(plain->search(), "");
    EXPECT_EQ(plain->hash(), "");

    auto const opaque = parse_exact("mailto:a@b.c");
    ASSERT_TRUE(opaque.has_value());
    EXPECT_FALSE(opaque->is_special());
    EXPECT_FALSE(opaque->has_host());
    EXPECT_TRUE(opaque->has_opaque_path());
    EXPECT_EQ(opaque->query(), std::nullopt);
    EXPECT_EQ(opaque->pathname(), "a@b.c");
}

TEST(Url, NamesTheFailure)
{
    struct ErrorCase {
        std::string_view input;
        std::string_view error_start;
    };
    ErrorCase const cases[] = {
        {"example.com/x", "invalid URL: missing scheme"},
        {"http://a:b/", "invalid port"},
        {"http://a:70000/", "invalid port"},
        {"http://a b/", "invalid host"},
        {"http:///", "invalid URL: missing host"},
        {"http://[::1/", "invalid host"},
    };
    for (auto const& c : cases) {
        auto const url = parse_exact(c.input);
        ASSERT_FALSE(url.has_value()) << c.input;
        EXPECT_TRUE(url.error().starts_with(c.error_start)) << c.input << ": " << url.error();
    }
}

TEST(FormEncode, EncodesLikeTheUrlencodedSerializer)
{
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    Case const cases[] = {
        {"", ""},
        {"azAZ09*-._", "azAZ09*-._"},
        {"a b", "a+b"},
        {"/path/to file.txt", "%2Fpath%2Fto+file.txt"},
        {"~!'()+&=?#%", "%7E%21%27%28%29%2B%26%3D%3F%23%25"},
        {"\xC3\xB6", "%C3%B6"},
        {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(form_encode(c.in), c.out) << c.in;
}

TEST(QueryPairs, ParsesUrlencodedQueries)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view query;
        Pairs pairs;
    };
    Case const cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"b=2&a=1", {{"b", "2"}, {"a", "1"}}},
        {"a", {{"a", ""}}},
        {"=v", {{"", "v"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"q=a+b%20c%2B", {{"q", "a b c+"}}},
        {"path=%2Fx%2Fy", {{"path", "/x/y"}}},
        {"k%3D=v%26", {{"k=", "v&"}}},
        {"bad=%zz%4", {{"bad", "%zz%4"}}},
        {"u=%C3%B6", {{"u", "\xC3\xB6"}}},
        {"u=%FF", {{"u", "\xEF\xBF\xBD"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
    };
    for (auto const& c : cases)
        EXPECT_EQ(query_pairs(c.query), c.pairs) << c.query;

    // What the loopback return leans on: the form encoding reads back unchanged.
    std::string const value = "a/b c+d&e=f\xC3\xB6";
    EXPECT_EQ(query_pairs("next=" + form_encode(value)), (Pairs{{"next", value}}));
}

}  // namespace
