// What a caller wrote comes back in a refusal only clipped: a key, a kind or a text a page chose,
// however long or strange, makes an answer of a few dozen printable bytes.
#include "platform/ascii.h"
#include "platform/engine/chromium/call_payload.h"
#include "platform/json/strict_json.h"
#include "tabs/json_fields.h"
#include "tools/capture_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace quillmont {
namespace {

using platform::Json;

TEST(CallerText, EveryEchoIsClipped)
{
    // Longer than any answer should be, with a line feed and a quote early on.
    std::string const text = "ab\n\"" + std::string(20'000, 'k');
    std::string const shown = platform::shown_caller_text(text);
    ASSERT_EQ(shown, "ab?\"" + std::string(60, 'k') + "...");
    auto const key = Json(text).dump();
    std::array<std::string_view, 2> const kinds { "one", "two" };
    struct Case {
        char const* what;
        std::function<std::string()> refusal;
    };
    std::vector<Case> const cases {
        { "a key given twice in a page's call", [&] {
             auto read = platform::cdp::read_call_payload("{\"i\":1,\"n\":\"echo\",\"a\":{" + key + ":1," + key + ":2}}");
             return read ? std::string("accepted") : read.error().text;
         } },
        { "a key given twice in any strict text", [&] {
             auto read = platform::parse_strict_json("{" + key + ":1," + key + ":2}");
             return read ? std::string("accepted") : read.error();
         } },
        { "a text where a number belongs", [&] { return tabs::json_fields::invalid_type(Json(text), "u32"); } },
        { "an unknown kind of action", [&] { return tabs::json_fields::unknown_variant(text, kinds); } },
        { "an unknown kind of capture action", [&] {
             auto read = tools::read_capture_action(Json { { "kind", text } });
             return read ? std::string("accepted") : read.error();
         } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const refusal = c.refusal();
        EXPECT_LT(refusal.size(), 200u) << refusal.substr(0, 200);
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
        EXPECT_NE(refusal.find(std::string(60, 'k') + "..."), std::string::npos) << refusal.substr(0, 200);
    }
}

}  // namespace
}  // namespace quillmont
