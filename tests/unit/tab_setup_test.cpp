// A tab view's DevTools set-up on the fake engine: the calls in their order with their
// parameters, what a failing call stops (the links script needs the page events, the tab page
// script its binding), the numbers step in every case, and the set-up started for every new tab
// view.
#include "main/dispatch.h"
#include "shared/address_rules.h"
#include "tabs/tab_setup.h"
#include "tabs/tab_views.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

namespace quillmont::tabs {
namespace {

using platform::Json;
using testing_support::TabsAppTest;

class TabSetup : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        ASSERT_TRUE(app().build_child_view("main", { .label = "tab-7", .url = "https://example.com/" }).has_value());
    }

    // Runs the set-up off the UI thread with the given methods failing; answers the methods in the
    // order they were called, with the steps the numbers got.
    std::vector<std::string> run(std::set<std::string> const& failing, std::vector<std::string>* steps = nullptr)
    {
        engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
            m_params[method].push_back(params);
            if (failing.contains(method))
                return std::unexpected(std::string("Target closed"));
            return Json::object();
        });
        TabSetupSteps recorded {
            .on_binding = [](platform::App&, std::string const&, std::string const&) { },
            .numbers = [steps](platform::App&, std::string const& label) {
                if (steps)
                    steps->push_back("numbers " + label);
            },
        };
        std::async(std::launch::async, [&] { setup_tab_devtools(app(), "tab-7", recorded); }).get();
        std::vector<std::string> methods;
        for (auto const& [view, method] : engine().devtools_calls())
            if (view == "tab-7")
                methods.push_back(method);
        return methods;
    }

    std::map<std::string, std::vector<Json>> m_params;  // method -> parameters, in call order
};

TEST_F(TabSetup, StepsInOrderAndWhatAFailureStops)
{
    struct Case {
        char const* name;
        std::set<std::string> failing;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        // Every binding comes before any world is made.
        { "all succeed", {}, { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree", "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree" } },
        { "page events refused: no links script", { "Page.enable" },
            { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree" } },
        { "scripts refused", { "Page.addScriptToEvaluateOnNewDocument" },
            { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Page.addScriptToEvaluateOnNewDocument" } },
        { "runtime refused: no tab page script", { "Runtime.enable", "Runtime.addBinding" },
            { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree" } },
        { "everything refused", { "Page.enable", "Runtime.enable", "Runtime.addBinding" },
            { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<std::string> steps;
        EXPECT_EQ(run(c.failing, &steps), c.calls);
        EXPECT_EQ(steps, (std::vector<std::string> { "numbers tab-7" }));
    }
}

TEST_F(TabSetup, DocumentsAlreadyThereGetTheScriptInTheirFrames)
{
    std::vector<Json> evaluated;
    std::vector<Json> worlds;
    engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        if (method == "Page.getFrameTree")
            return Json::parse(R"j({"frameTree":{"frame":{"id":"top"},"childFrames":[{"frame":{"id":"a"}},{"frame":{"id":"b"},"childFrames":[{"frame":{"id":"c"}}]}]}})j");
        if (method == "Page.createIsolatedWorld") {
            worlds.push_back(params);
            if (params["frameId"] == "b")
                return std::unexpected(std::string("No frame for given id found"));
            return Json { { "executionContextId", static_cast<int>(worlds.size()) } };
        }
        if (method == "Runtime.evaluate")
            evaluated.push_back(params["contextId"]);
        return Json::object();
    });
    std::async(std::launch::async, [&] { setup_tab_devtools(app(), "tab-7", TabSetupSteps {}); }).get();
    // Each frame gets the links script, then the tab page script, each in its own world.
    ASSERT_EQ(worlds.size(), 8u);
    for (std::size_t i = 0; i < worlds.size(); ++i)
        EXPECT_EQ(worlds[i]["worldName"], i < 4 ? "quillmont-links" : "quillmont-tab");
    EXPECT_EQ(evaluated, (std::vector<Json> { 1, 2, 4, 5, 6, 8 }));
}

TEST_F(TabSetup, ParametersOfTheScriptAndTheBinding)
{
    (void)run({});
    auto const& scripts = m_params["Page.addScriptToEvaluateOnNewDocument"];
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0]["worldName"], "quillmont-links");
    EXPECT_EQ(scripts[1]["worldName"], "quillmont-tab");
    for (auto const& script : scripts) {
        auto const source = script["source"].get<std::string>();
        EXPECT_NE(source.find("'" + shared::portal_origin() + "'"), std::string::npos);
        EXPECT_EQ(source.find("__PORTAL_ORIGIN__"), std::string::npos);
        EXPECT_EQ(source.find("__INTERNAL_HOST__"), std::string::npos);
    }
    // Both bindings live only in their own worlds: the page's scripts see neither.
    EXPECT_EQ(m_params["Runtime.addBinding"], (std::vector<Json> {
        { { "executionContextName", "quillmont-numbers" }, { "name", "__quillmontNumbers" } },
        { { "executionContextName", "quillmont-tab" }, { "name", "__quillmontTab" } } }));
}

TEST_F(TabSetup, ListenerIsPutOnTheViewForTheNumbersBinding)
{
    std::vector<std::string> seen;
    engine().set_devtools_responder([](std::string const&, std::string const&, Json const&) { return Json::object(); });
    TabSetupSteps steps { .on_binding = [&](platform::App&, std::string const& label, std::string const& params) { seen.push_back(label + " " + params); } };
    std::async(std::launch::async, [&] { setup_tab_devtools(app(), "tab-7", steps); }).get();
    pump();
    engine().raise_devtools_event("tab-7", "Runtime.bindingCalled", { { "name", "__quillmontNumbers" }, { "payload", "p" } });
    pump();
    EXPECT_EQ(seen, (std::vector<std::string> { R"(tab-7 {"name":"__quillmontNumbers","payload":"p"})" }));
}

TEST_F(TabSetup, EveryNewTabViewIsSetUp)
{
    ASSERT_TRUE(open_tab(app(), "/crm", true).has_value());
    ASSERT_TRUE(open_tab(app(), "https://example.com/", true).has_value());
    // The set-up asks the UI thread about the view: keep the loop turning until it is done.
    auto idle = std::async(std::launch::async, [&] { app().view_setups().wait_idle(); });
    while (idle.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        pump();
    pump();
    // The links script, the tab's kind and the tab page script, each for later documents and the
    // open one.
    std::vector<std::string> const common { "Runtime.enable", "Runtime.addBinding", "Runtime.addBinding", "Page.enable",
        "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree", "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree",
        "Page.addScriptToEvaluateOnNewDocument", "Page.getFrameTree",
        // Last, the clickable numbers for later documents...
        "Page.enable", "Page.addScriptToEvaluateOnNewDocument" };
    auto on_site = common;
    // ...and, on a web site, in the page already open, starting with its world.
    on_site.push_back("Page.getFrameTree");
    for (auto const& [label, expected] : { std::pair { "tab-1", common }, std::pair { "tab-2", on_site } }) {
        SCOPED_TRACE(label);
        std::vector<std::string> methods;
        for (auto const& [view, method] : engine().devtools_calls())
            if (view == label)
                methods.push_back(method);
        EXPECT_EQ(methods, expected);
    }
}

// Pages that never answer: each DevTools call of a tab's view waits out its own time limit, so a
// set-up keeps its thread for many seconds. Released, every call waiting and every later one is
// answered at once with a refusal.
struct SilentPages {
    std::mutex mutex;
    bool released { false };
    std::vector<platform::DevtoolsDone> waiting;

    void release()
    {
        std::vector<platform::DevtoolsDone> answer;
        {
            std::lock_guard lock(mutex);
            released = true;
            answer.swap(waiting);
        }
        for (auto& done : answer)
            done(std::unexpected(platform::DevtoolsError { platform::DevtoolsFailure::Refused, "Target closed" }));
    }
};

// The strip alone, through the program's own dispatch.
using TabSetUpLane = TabsAppTest;

TEST_F(TabSetUpLane, ABarCommandIsAnsweredWhileTabSetUpsHang)
{
    auto silent = std::make_shared<SilentPages>();
    engine().set_devtools_sender([silent](std::string const& view, std::string const&, Json const&, platform::DevtoolsDone done) {
        {
            std::lock_guard lock(silent->mutex);
            if (!silent->released && view.starts_with("tab-")) {
                silent->waiting.push_back(std::move(done));
                return;
            }
        }
        done(std::unexpected(platform::DevtoolsError { platform::DevtoolsFailure::Refused, "Target closed" }));
    });
    struct ReleaseAtEnd {
        std::shared_ptr<SilentPages> pages;
        ~ReleaseAtEnd() { pages->release(); }
    } const release_at_end { silent };
    app().set_command_handler([](platform::App& app, platform::CommandCall call) { return dispatch_command(app, std::move(call)); });

    // As many slow tabs as there are command workers: were the set-ups on those workers, none
    // would be left for the bar. (Past the tab limit a machine's workers cannot all be taken.)
    auto const slow_tabs = std::min<std::size_t>(app().workers().size(), kMaxTabs);
    for (std::size_t i = 0; i < slow_tabs; ++i)
        ASSERT_TRUE(open_tab(app(), "https://example.com/" + std::to_string(i), true).has_value());
    pump();

    auto const id = engine().raise_call("bar", "bar", Json { { "action", { { "kind", "state" } } } }, shared::internal_origin() + "/bar.html");
    auto answered = [&] {
        for (auto const& answer : engine().answers())
            if (answer.call_id == id)
                return true;
        return false;
    };
    // Far below the set-ups' own waits: one page's set-up waits out more than thirty seconds.
    EXPECT_TRUE(pump_until(answered, std::chrono::seconds(20))) << "the bar's call waited behind the tabs' set-ups";
    for (auto const& answer : engine().answers()) {
        if (answer.call_id == id) {
            EXPECT_TRUE(std::holds_alternative<platform::AnswerJson>(answer.answer));
        }
    }
}

TEST(LinksScript, PortalOriginFilledEverywhere)
{
    auto const script = links_script("https://portal.example");
    EXPECT_EQ(script.find("__PORTAL_ORIGIN__"), std::string::npos);
    EXPECT_NE(script.find("location.origin === 'https://portal.example'"), std::string::npos);
}

}  // namespace
}  // namespace quillmont::tabs
