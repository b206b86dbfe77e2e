// The command bridge on real pages: the access rules, dispatch and the caller checks judge calls
// that Chromium pages send, from the fixture portal, a foreign site, built-in pages and frames.
#include "shared/web_view_policies.h"
#include "tabs/side_hookup.h"
#include "support/browser_app.h"
#include "support/program_gate.h"

#include "main/access_rules.h"
#include "main/capabilities.h"
#include "main/dispatch.h"
#include "tabs/start_path.h"
#include "tabs/tabs.h"

#include "build_settings.h"

#include "tools/tools.h"
#include "numbers/numbers.h"

#include <gtest/gtest.h>

namespace quillmont::testing {
namespace {

std::string const kPortal = std::string("https://") + build::kPortalHost;
std::string const kForeign = "https://frames.quillmont.test";  // served from the same fixture folder

class BridgeOnChromium : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>();
        auto& app = m_browser->app();
        // The title-bar page asks the bar command for the tabs as soon as it loads.
        manage_tab_strip_states(app);
        tools::manage_tools(app, tools_links());
        // The program's own gate and dispatcher in place of the harness's admit-all handler: the
        // same admission the App runs for the program, fed by the engine's caller.
        auto gate = use_program_gate(app);
        ASSERT_TRUE(gate) << gate.error();
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
    }

    void open(std::string const& label, std::string const& url, std::string const& window = "main")
    {
        auto opened = m_browser->open_view(label, url, { 0, 0, 800, 600 }, window);
        ASSERT_TRUE(opened) << opened.error();
        ASSERT_TRUE(m_browser->wait_loaded(label, url.substr(0, url.find('?')))) << label << " did not load " << url;
    }

    // Calls a command from the view's page through the engine's page-side call function: "= <json>"
    // for an answer, else the error text the page got.
    std::string invoke(std::string const& label, std::string const& name, Json const& args)
    {
        auto const script = "Promise.resolve().then(() => window.__QM_INVOKE__(" + Json(name).dump() + ", " + args.dump()
            + ")).then(v => ({ ok: true, value: v === undefined ? null : v }), e => ({ ok: false, error: String(e && e.message ? e.message : e) }))";
        auto outcome = m_browser->evaluate(label, script);
        if (!outcome)
            return "(evaluation failed: " + outcome.error() + ")";
        return (*outcome)["ok"].get<bool>() ? "= " + (*outcome)["value"].dump() : (*outcome)["error"].get<std::string>();
    }

    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(BridgeOnChromium, CallsFromRealPagesAreJudgedByTheirViewAndOrigin)
{
    open("tab-1", kPortal + "/crm/");
    open("tab-2", kForeign + "/crm/");
    open("side", kPortal + "/ext/panel/");
    open("bar", internal_url("bar.html"));
    open("capture", internal_url("capture.html"), "capture");

    struct Case {
        std::string view;
        std::string command;
        Json args;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "tab-1", "capture_take", { { "id", "c1" } }, "That file is gone. Take it again." },
        { "tab-1", "attention", { { "kind", "Clear" } }, "unknown kind" },
        { "tab-1", "attention", Json::object(), "command attention missing required key kind" },
        { "tab-1", "panel", { { "message", { { "type", "ready" } } } }, "only the Quillmont sidebar may do this" },
        { "tab-1", "bar", { { "action", { { "kind", "state" } } } }, "command bar not allowed" },
        { "tab-1", "Notify", Json::object(), "command Notify not allowed" },
        { "tab-2", "tab", { { "action", { { "kind", "signedOut" } } } }, "command tab not allowed" },
        { "side", "kit_status", Json::object(), "only the Quillmont Portal may do this" },
        { "side", "capture_take", { { "id", "c1" } }, "That file is gone. Take it again." },
        { "bar", "notify", { { "id", 1 }, { "title", "t" } }, "command notify not allowed" },
        { "bar", "start_path", Json::object(), "= \"" + kPortal + "/\"" },
        { "capture", "start_path", Json::object(), "command start_path not allowed" },
        { "capture", "capture_piece", { { "index", 0 } }, "no such piece" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.view);
        EXPECT_EQ(invoke(c.view, c.command, c.args), c.expected);
    }
}

// A frame inside a portal page is never the portal, whatever its origin.
TEST_F(BridgeOnChromium, FramesInsidePortalPagesAreRefused)
{
    struct Case {
        char const* what;
        std::string frame;
    };
    for (auto const& c : { Case { "a foreign frame", kForeign + "/embedded/?run=kit_status" },
             Case { "a portal frame", kPortal + "/embedded/?run=kit_status" } }) {
        SCOPED_TRACE(c.what);
        std::string const label = std::string("tab-") + (c.frame.starts_with(kForeign) ? "7" : "8");
        open(label, kPortal + "/frame/?src=" + Json(c.frame).get<std::string>());
        ASSERT_TRUE(m_browser->wait_for_script(label, "portal.log.some(e => e.kind === 'frame-result')"));
        auto outcome = m_browser->evaluate(label, "portal.log.find(e => e.kind === 'frame-result').detail.outcome");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ((*outcome)["ok"], false);
        EXPECT_EQ((*outcome)["error"], "command kit_status not allowed");
    }
}

// The fixture portal's command page reports what a call answered.
TEST_F(BridgeOnChromium, TheFixturePortalCallsCommands)
{
    open("tab-1", kPortal + "/commands/?run=capture_take&args=%7B%22id%22%3A%22c1%22%7D");
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "document.getElementById('result').dataset.done === '1'"));
    auto result = m_browser->evaluate("tab-1", "JSON.parse(document.getElementById('result').textContent)");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json { { "name", "capture_take" }, { "ok", false }, { "error", "That file is gone. Take it again." } }));
    auto title = m_browser->evaluate("tab-1", "document.title");
    ASSERT_TRUE(title) << title.error();
    EXPECT_EQ(*title, "Acme \u00b7 Commands");
}

}  // namespace
}  // namespace quillmont::testing
