// The opening page's content security policy: only that page may probe other origins.
#include "main/context.h"
#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"
#include "tabs/opening_page.h"

#include <gtest/gtest.h>

namespace quillmont::tabs {
namespace {

// Each case pairs a general policy with what opening_page_policy must make of it. "http: https:"
// is appended to an existing connect-src directive. The other directives keep their text and
// order. A policy with no connect-src gains "connect-src 'self' http: https:" at its end, as the
// third case shows.
TEST(OpeningPagePolicy, AddsWebOriginsToConnectSrcOnly)
{
    struct Case {
        std::string general;
        std::string opening;
    };
    Case const cases[] = {
        { "default-src 'self'; connect-src 'self' ipc:; img-src 'self'", "default-src 'self'; connect-src 'self' ipc: http: https:; img-src 'self'" },
        { "default-src 'self'; connect-src 'self'", "default-src 'self'; connect-src 'self' http: https:" },
        { "default-src 'self'", "default-src 'self'; connect-src 'self' http: https:" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.general);
        EXPECT_EQ(opening_page_policy(c.general), c.opening);
    }
}

// Returns the value of the first Content-Security-Policy header the internal host serves for the
// path, or an empty string when the response has none.
std::string served_policy(platform::FakeEngine& engine, std::string const& path)
{
    auto const response = engine.host().serve_internal(path);
    for (auto const& [name, value] : response.headers)
        if (name == "Content-Security-Policy")
            return value;
    return {};
}

TEST(OpeningPagePolicy, TheAppServesItForTheOpeningPageAlone)
{
    auto engine = std::make_unique<platform::FakeEngine>();
    auto* fake = engine.get();
    platform::App app(generate_context(platform::AssetTable(platform::embedded_files())), std::move(engine),
        platform::EngineOptions { .internal_host = "quillmont.localhost" });
    // The later checks read what the started app serves, so a failed start ends the test here.
    ASSERT_TRUE(app.start().has_value());
    auto const general = content_security_policy();
    auto const opening = served_policy(*fake, "/index.html");
    // Only the expected policy's text before "style-src" is compared as a prefix, so the served
    // policy may differ from that directive on; if "style-src" were absent, find would give npos
    // and the whole policy would be compared.
    EXPECT_TRUE(opening.starts_with(opening_page_policy(general).substr(0, opening_page_policy(general).find("style-src"))));
    EXPECT_NE(opening.find(" http: https:"), std::string::npos);
    // Every other page must still be served a policy, and none of them may allow the web schemes.
    for (auto const* page : { "/bar.html", "/menu.html", "/nav.html" }) {
        SCOPED_TRACE(page);
        auto const policy = served_policy(*fake, page);
        ASSERT_FALSE(policy.empty());
        EXPECT_EQ(policy.find("http: https:"), std::string::npos);
    }
    app.exit(0);
}

}  // namespace
}  // namespace quillmont::tabs
