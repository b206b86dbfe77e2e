// Runs every entry of the web-platform-tests URL parsing data (tests/data/url/urltestdata.json,
// see the README and LICENSE beside it) through parse_url.
#include "platform/url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>
#include <iterator>
#include <fstream>
#include <memory>
#include <string>

namespace {

using quillmont::url::parse_url;
using quillmont::url::Url;

// A few inputs hold lone surrogates ("\\uD800"), which only a JavaScript string can carry. The
// URL API takes a USVString, which turns each lone surrogate into U+FFFD before the parser runs;
// a UTF-8 caller can only ever pass that U+FFFD, so the escapes are rewritten the same way.
std::string replace_lone_surrogate_escapes(std::string const& json)
{
    auto surrogate_at = [&json](std::size_t i) -> int {  // 0 none, 1 high, 2 low
        if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u')
            return 0;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            char const c = json[k];
            int const digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                              : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                          : -1;
            if (digit < 0)
                return 0;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value >= 0xD800 && value <= 0xDBFF ? 1 : value >= 0xDC00 && value <= 0xDFFF ? 2 : 0;
    };
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        if (json[i] == '\\' && i + 1 < json.size() && json[i + 1] == '\\') {
            out.append(json, i, 2);  // an escaped backslash, not the start of an escape
            i += 2;
            continue;
        }
        int const kind = surrogate_at(i);
        if (kind == 1 && surrogate_at(i + 6) == 2) {
            out.append(json, i, 12);
            i += 12;
        } else if (kind != 0) {
            out += "\\uFFFD";
            i += 6;
        } else {
            out += json[i++];
        }
    }
    return out;
}

nlohmann::json load_cases()
{
    std::ifstream in(QM_TEST_DATA "/url/urltestdata.json", std::ios::binary);
    std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(replace_lone_surrogate_escapes(text));
}

// Parses from an exact-size heap copy, so that AddressSanitizer catches any read past the end.
std::expected<Url, std::string> parse_exact(std::string const& text, Url const* base)
{
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return parse_url(std::string_view(copy.get(), text.size()), base);
}

// Entries this build cannot pass, each with its reason. They are still run: each must fail to
// parse the way the reason says, so the test notices when the reason no longer holds.
struct KnownDeviation {
    std::string_view input;
    std::string_view reason;
};
constexpr KnownDeviation known_deviations[] = {
    // U+2603 SNOWMAN is valid in UTS #46 but DISALLOWED in IDNA2008 (an "NV8" code point), and
    // libidn2 applies the IDNA2008 table, so the host is refused instead of becoming "xn--n3h".
    {"ftp://%e2%98%83", "libidn2 refuses UTS #46 NV8 code points"},
    {"https://%e2%98%83", "libidn2 refuses UTS #46 NV8 code points"},
};

KnownDeviation const* find_deviation(std::string_view input)
{
    for (auto const& deviation : known_deviations)
        if (deviation.input == input)
            return &deviation;
    return nullptr;
}

TEST(UrlConformance, EveryEntryOfUrlTestData)
{
    nlohmann::json const cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    bool ran_any = false;
    for (auto const& entry : cases) {
        if (entry.is_string())
            continue;  // a comment
        ran_any = true;
        std::string const input = entry.at("input").get<std::string>();
        std::optional<Url> base;
        std::string base_text = "(none)";
        if (entry.contains("base") && !entry.at("base").is_null()) {
            base_text = entry.at("base").get<std::string>();
            auto parsed_base = parse_exact(base_text, nullptr);
            if (!parsed_base) {
                // An unparsable base makes the whole parse fail, as with `new URL(input, base)`.
                EXPECT_TRUE(entry.value("failure", false)) << "base " << base_text << ": " << parsed_base.error();
                continue;
            }
            base = std::move(*parsed_base);
        }
        SCOPED_TRACE("input <" + input + "> base <" + base_text + ">");
        auto const result = parse_exact(input, base ? &*base : nullptr);
        if (auto const* deviation = find_deviation(input)) {
            EXPECT_FALSE(result.has_value()) << "now parses; drop the known deviation: " << deviation->reason;
            continue;
        }
        if (entry.value("failure", false)) {
            EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
            continue;
        }
        if (!result) {
            ADD_FAILURE() << "failed: " << result.error();
            continue;
        }
        Url const& url = *result;
        EXPECT_EQ(url.href(), entry.at("href").get<std::string>());
        if (entry.contains("origin")) {
            EXPECT_EQ(url.origin(), entry.at("origin").get<std::string>());
        }
        EXPECT_EQ(url.protocol(), entry.at("protocol").get<std::string>());
        EXPECT_EQ(url.username(), entry.at("username").get<std::string>());
        EXPECT_EQ(url.password(), entry.at("password").get<std::string>());
        EXPECT_EQ(url.host(), entry.at("host").get<std::string>());
        EXPECT_EQ(url.hostname(), entry.at("hostname").get<std::string>());
        EXPECT_EQ(url.port(), entry.at("port").get<std::string>());
        EXPECT_EQ(url.pathname(), entry.at("pathname").get<std::string>());
        EXPECT_EQ(url.search(), entry.at("search").get<std::string>());
        EXPECT_EQ(url.hash(), entry.at("hash").get<std::string>());

        // A parsed href must read back as itself.
        auto const again = parse_exact(url.href(), nullptr);
        if (!again)
            ADD_FAILURE() << "href does not parse again: " << again.error();
        else
            EXPECT_EQ(again->href(), url.href());
    }
    EXPECT_TRUE(ran_any);
}

}  // namespace
