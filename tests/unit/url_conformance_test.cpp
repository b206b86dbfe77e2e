// Runs every entry of the web-platform-tests URL parsing data (tests/data/url/urltestdata.json,
// see the README and LICENSE beside it) through parse_url.
#include "platform/url/url.h"
#include "url_test_data.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace {

using quillmont::url::parse_url;
using quillmont::url::Url;

// Parses from an exact-size heap copy, so that AddressSanitizer catches any read past the end.
std::expected<Url, std::string> parse_exact(std::string const& text, Url const* base)
{
    // The buffer holds exactly the input's bytes with no terminating zero, so any read at or past
    // the end lands outside the allocation; an empty input gives a zero-length buffer and an empty
    // view.
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return parse_url(std::string_view(copy.get(), text.size()), base);
}

TEST(UrlConformance, EveryEntryOfUrlTestData)
{
    nlohmann::json const cases = quillmont::url::testing::load_url_test_data();
    ASSERT_TRUE(cases.is_array());
    // Without this flag, a data file holding only comment strings or an empty array would pass
    // with nothing checked.
    bool ran_any = false;
    for (auto const& entry : cases) {
        if (entry.is_string())
            continue;  // a comment
        ran_any = true;
        std::string const input = entry.at("input").get<std::string>();
        std::optional<Url> base;
        std::string base_text = "(none)";
        // A missing or null base means the input must parse on its own, so nullptr is passed.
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
        // The pointer into `base` stays valid for the whole loop body, because the optional lives
        // until the next entry.
        auto const result = parse_exact(input, base ? &*base : nullptr);
        if (entry.value("failure", false)) {
            // Google Test builds the streamed message only when the check fails, and then `result`
            // holds a value, so `result->href()` is never reached on an error.
            EXPECT_FALSE(result.has_value()) << "parsed as " << result->href();
            continue;
        }
        if (!result) {
            ADD_FAILURE() << "failed: " << result.error();
            continue;
        }
        Url const& url = *result;
        EXPECT_EQ(url.href(), entry.at("href").get<std::string>());
        // Not every entry carries an origin, so it is compared only when the data names one.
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
    // This fails when the loop skipped every entry as a comment.
    EXPECT_TRUE(ran_any);
}

}  // namespace
