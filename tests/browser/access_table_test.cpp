// The access rules as one table on real pages: every command, called by every kind of caller a
// page can be, is admitted or refused as the table below says. A change that lets a wrong caller
// through fails here, whichever gate it opened.
#include "support/browser_app.h"

#include "main/context.h"

#include "build_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

namespace quillmont::testing {
namespace {

std::string const kPortal = std::string("https://") + build::kPortalHost;
std::string const kSite = "https://frames.quillmont.test";

std::vector<std::string> const kCommandNames { "attention", "bar", "capture", "capture_out", "capture_piece",
    "capture_result", "capture_take", "kit_connect", "kit_install", "kit_install_python", "kit_remove", "kit_status",
    "notify", "panel", "return_listen", "sign_in_listen", "start_path", "tab" };
std::set<std::string> const kPortalCommands { "attention", "capture_result", "capture_take", "kit_connect", "kit_install",
    "kit_install_python", "kit_remove", "kit_status", "notify", "panel", "return_listen", "sign_in_listen", "tab" };

// Calls every command (no arguments) from the page it runs in; the page keeps each answer's error
// text in window.answers.
std::string const kCallAll = [] {
    std::string names = "[";
    for (auto const& name : kCommandNames)
        names += "'" + name + "',";
    return "(window.answers = {}, " + names
        + "].forEach(n => { try { window.__QM_INVOKE__(n, {}).then(() => { window.answers[n] = 'answered'; }, e => { window.answers[n] = String(e); }); } catch (e) {} }), true)";
}();

class AccessByCaller : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        // The program's own gate, as its start wires it into the App: every call that reaches it is
        // recorded with its verdict. What passes is answered, nothing is run.
        auto const program = generate_context(platform::AssetTable({})).admit;
        ASSERT_TRUE(program);
        m_browser = std::make_unique<BrowserApp>(std::vector<std::string> {}, std::map<std::string, std::string> {}, Json::object(),
            [this, program](std::string const& command, platform::CallerView const& caller) {
                auto refusal = program(command, caller);
                std::lock_guard lock(m_mutex);
                m_seen[caller.label][command] = !refusal;
                return refusal;
            });
        m_browser->app().set_command_handler([](platform::App&, platform::CommandCall call) {
            call.reply_error("admitted");
            return true;
        });
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
    }

    void open(std::string const& label, std::string const& url, std::string const& window = "main")
    {
        ASSERT_TRUE(m_browser->open_view(label, url, { 0, 0, 800, 600 }, window));
        ASSERT_TRUE(m_browser->wait_loaded(label, url.substr(0, url.find('?')))) << label << " did not load " << url;
    }

    std::map<std::string, bool> seen(std::string const& label)
    {
        std::lock_guard lock(m_mutex);
        return m_seen[label];
    }

    std::unique_ptr<BrowserApp> m_browser;
    std::mutex m_mutex;
    std::map<std::string, std::map<std::string, bool>> m_seen;  // view -> command -> admitted
};

TEST_F(AccessByCaller, EveryCommandFromEveryKindOfCaller)
{
    struct Caller {
        char const* what;
        std::string view;
        std::string url;
        std::string window;
        std::set<std::string> admitted;  // the rest reach the gate and are refused
    };
    std::vector<Caller> const callers {
        { "a portal tab", "tab-1", kPortal + "/crm/", "main", kPortalCommands },
        { "the side panel", "side", kPortal + "/ext/panel/", "main", kPortalCommands },
        { "a web-site tab", "tab-2", kSite + "/crm/", "main", {} },
        { "a built-in page in a tab", "tab-3", internal_url("test-policy.html"), "main", { "start_path" } },
        { "the title bar", "bar", internal_url("test-policy.html"), "main", { "bar", "start_path" } },
        { "the capture window", "capture", internal_url("test-policy.html"), "capture", { "capture", "capture_out", "capture_piece" } },
        { "a built-in page in another window", "menu", internal_url("test-policy.html"), "menu", { "bar" } },
        { "the Extensions drop-down", "tools", internal_url("test-policy.html"), "tools", { "bar" } },
    };
    for (auto const& caller : callers) {
        SCOPED_TRACE(caller.what);
        open(caller.view, caller.url, caller.window);
        ASSERT_TRUE(m_browser->evaluate(caller.view, kCallAll));
        ASSERT_TRUE(wait_until([&] { return seen(caller.view).size() == kCommandNames.size(); })) << seen(caller.view).size();
        for (auto const& [name, admitted] : seen(caller.view))
            EXPECT_EQ(admitted, caller.admitted.contains(name)) << name;
        // The page hears the gate's verdict: the program's answer, or its refusal.
        ASSERT_TRUE(m_browser->wait_for_script(caller.view, "Object.keys(window.answers).length === " + std::to_string(kCommandNames.size())));
        auto const answers = m_browser->evaluate(caller.view, "window.answers");
        ASSERT_TRUE(answers) << answers.error();
        for (auto const& name : kCommandNames)
            EXPECT_EQ((*answers).value(name, ""), caller.admitted.contains(name) ? "admitted" : "command " + name + " not allowed") << name;
    }

    // Callers the gate never hears of: frames of any origin in a portal page, and a script's own
    // world (the binding is in the bridge's world alone).
    open("tab-5", kPortal + "/hostile/?frame=" + kSite + "/hostile/%3Fdo%3Dall");
    open("tab-6", kPortal + "/hostile/?frame=/hostile/%3Fdo%3Dall");
    ASSERT_TRUE(m_browser->wait_for_script("tab-5", "window.results.some(r => r.kind === 'all')"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-6", "window.results.some(r => r.kind === 'all')"));
    auto& engine = m_browser->app().engine();
    auto const tree = engine.devtools_call("tab-1", "Page.getFrameTree", Json::object(), kDeadline);
    ASSERT_TRUE(tree) << tree.error();
    Json world_params = Json::object();
    world_params["frameId"] = (*tree)["frameTree"]["frame"]["id"];
    world_params["worldName"] = "visitor";
    auto const world = engine.devtools_call("tab-1", "Page.createIsolatedWorld", world_params, kDeadline);
    ASSERT_TRUE(world) << world.error();
    std::string const binding_call = "(() => { const b = Object.getOwnPropertyNames(window).find(n => n.startsWith('__qm_bridge_'));"
                                     " if (b) window[b]('{\"i\":1,\"n\":\"from_a_world\",\"a\":{}}'); return !!b; })()";
    Json evaluate_params = Json::object();
    evaluate_params["expression"] = binding_call;
    evaluate_params["contextId"] = (*world)["executionContextId"];
    evaluate_params["returnByValue"] = true;
    auto from_world = engine.devtools_call("tab-1", "Runtime.evaluate", evaluate_params, kDeadline);
    ASSERT_TRUE(from_world) << from_world.error();
    EXPECT_EQ((*from_world)["result"]["value"], false) << "a script's own world has no binding to call";
    // Both frames have reported, and each call of theirs was answered (refused) before that.
    auto frame_errors = m_browser->evaluate("tab-5", "window.results.find(r => r.kind === 'all').detail");
    ASSERT_TRUE(frame_errors) << frame_errors.error();
    for (auto const& error : *frame_errors)
        EXPECT_TRUE(error.get<std::string>().ends_with(" not allowed")) << error;
    // A call from the portal tab's page afterwards arrives: the world's call would have been before it.
    ASSERT_TRUE(m_browser->evaluate("tab-1", "window.__QM_INVOKE__('notify', {}).catch(() => {}), true"));
    ASSERT_TRUE(wait_until([&] { return seen("tab-1").contains("notify"); }));
    std::lock_guard lock(m_mutex);
    EXPECT_FALSE(m_seen["tab-1"].contains("from_a_world"));
    EXPECT_FALSE(m_seen.contains("tab-5"));
    EXPECT_FALSE(m_seen.contains("tab-6"));
}

}  // namespace
}  // namespace quillmont::testing
