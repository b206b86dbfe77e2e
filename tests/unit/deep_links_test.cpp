// Deep links and second starts on the fake engine: which payloads count, which ids count, and
// where a link's path ends up (the alert's own tab, the active tab's router, the opening page's
// start path), and where a loopback return's path ends up.
#include "main/deep_links.h"
#include "main/dispatch.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/single_instance.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "signin/listener.h"
#include "signin/return_request.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tests/unit/support/sign_in_path_forms.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace quillmont {
namespace {

using namespace std::chrono_literals;
using testing_support::TabsAppTest;

class DeepLinks : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        app().manage_state<DeepLinkQueue>();
        open("/crm");      // tab-1
        open("/inbox");    // tab-2, active
        app().hide_window("main");
        pump();
    }

    void open(std::string const& target)
    {
        ASSERT_TRUE(tabs::open_tab(app(), target, true).has_value());
        pump();
    }


    // Runs open_deep_link on its own thread, as handle_deep_link does, while this thread runs the loop.
    void run_link(std::optional<std::string> tab, std::optional<std::uint32_t> id, std::string path)
    {
        std::atomic<bool> done { false };
        std::thread link([&] {
            open_deep_link(app(), std::move(tab), id, std::move(path));
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }));
        link.join();
        pump();
    }

    std::vector<std::string> evals(std::string const& label) { return engine().view(label)->evals; }
    std::string address(std::string const& label) { return app().view_url(label).value_or(""); }
    bool main_visible() { return app().window_by_label("main")->visible; }
};

TEST_F(DeepLinks, PayloadIsAnArrayOfAddressesOrNothingHappens)
{
    struct Case {
        char const* payload;
        bool shown;
    };
    Case const cases[] = {
        { R"(["quillmont://open?path=%2Fcalls"])", true },
        { R"(["QUILLMONT://open?path=%2Fcalls"])", true },
        { R"(["quillmont://elsewhere/x?path=%2Fcalls"])", true },
        { R"(["quillmont://open?path=%2F%2Fevil.example"])", true },  // shown, then refused
        { R"(["https://example.com/", "quillmont://open?path=%2Fcalls"])", true },
        { R"({"url": "quillmont://open?path=%2Fcalls"})", false },
        { R"("quillmont://open?path=%2Fcalls")", false },
        { R"(["quillmont://open?path=%2Fcalls", "not an address"])", false },
        { R"(["quillmont://open?path=%2Fcalls", 7])", false },
        { R"(["https://example.com/"])", false },
        { R"([])", false },
        { R"([)", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        app().hide_window("main");
        auto const before = evals("tab-2").size();
        on_deep_link_urls(app(), c.payload);
        EXPECT_EQ(main_visible(), c.shown);
        if (c.shown && std::string_view(c.payload).find("%2Fcalls") != std::string_view::npos) {
            EXPECT_TRUE(pump_until([&] { return evals("tab-2").size() == before + 1; }));
        }
        pump();
        if (!c.shown) {
            EXPECT_EQ(evals("tab-2").size(), before);
        }
    }
}

// The links come from a start's arguments, which anyone may write: nested or longer than a second
// start may send, they are refused before they are read.
TEST_F(DeepLinks, DeepOrOversizedPayloadsAreRefused)
{
    std::string const link = R"("quillmont://open?path=%2Fcalls")";
    std::string many = "[" + link;
    while (many.size() < platform::kSecondStartMessageLimit)
        many += "," + link;
    many += "]";
    struct Case {
        char const* what;
        std::string payload;
        bool shown;
    };
    std::vector<Case> const cases {
        { "one link", "[" + link + "]", true },
        { "nested 300 deep", std::string(300, '[') + link + std::string(300, ']'), false },
        { "longer than a second start's message", many, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        app().hide_window("main");
        on_deep_link_urls(app(), c.payload);
        EXPECT_EQ(main_visible(), c.shown);
        pump();
    }
}

TEST(DeepLinkIds, OnlyUnsigned32BitDecimalsWithAnOptionalPlus)
{
    struct Case {
        char const* query;
        std::optional<std::uint32_t> id;
    };
    Case const cases[] = {
        { "id=7", 7 },
        { "id=%2B7", 7 },
        { "id=0", 0 },
        { "id=007", 7 },
        { "id=4294967295", 4294967295u },
        { "id=4294967296", std::nullopt },
        { "id=99999999999", std::nullopt },
        { "id=-1", std::nullopt },
        { "id=seven", std::nullopt },
        { "id=7a", std::nullopt },
        { "id=0x7", std::nullopt },
        { "id=%2B", std::nullopt },
        { "id=%2B%2B7", std::nullopt },
        { "id=", std::nullopt },
        { "id=+7", std::nullopt },  // a form "+" is a blank
        { "id=7&id=8", 8 },
        { "id=7&id=x", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto const link = read_deep_link(std::string("quillmont://open?") + c.query);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->id, c.id);
    }
}

TEST_F(DeepLinks, AnAlertsClickGoesToItsOwnTabWithItsId)
{
    run_link("tab-1", 41, "/crm/lead/9");
    EXPECT_EQ(tabs::active_tab_label(app()), "tab-1");
    ASSERT_FALSE(evals("tab-1").empty());
    EXPECT_EQ(evals("tab-1").back(), deep_link_click_script(41, "/crm/lead/9"));
    EXPECT_TRUE(evals("tab-2").empty());
}

TEST_F(DeepLinks, AnAlertOfAClosedTabOpensItsPathInTheActiveTabWithoutAnId)
{
    run_link("tab-7", 41, "/crm/lead/9");
    EXPECT_EQ(tabs::active_tab_label(app()), "tab-2");
    ASSERT_FALSE(evals("tab-2").empty());
    EXPECT_EQ(evals("tab-2").back(), deep_link_click_script(std::nullopt, "/crm/lead/9"));
}

TEST_F(DeepLinks, SignInPathsAreRoutedInsideThePageNeverLoaded)
{
    for (auto const* path : { "/auth/callback?code=planted", "/AUTH", "/authors" }) {
        SCOPED_TRACE(path);
        run_link(std::nullopt, std::nullopt, path);
        EXPECT_EQ(address("tab-2"), shared::portal_origin() + "/inbox");
        ASSERT_FALSE(evals("tab-2").empty());
        EXPECT_EQ(evals("tab-2").back(), deep_link_click_script(std::nullopt, path));
    }
}

TEST_F(DeepLinks, OnTheOpeningPageThePathWaitsInTheStartPathButASignInPageDoesNot)
{
    app().navigate_view("tab-2", app().internal_url("index.html"));
    pump();
    run_link(std::nullopt, std::nullopt, "/calls");
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/calls");
    run_link(std::nullopt, std::nullopt, "/auth/app-return?code=planted");
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/calls");
    run_link(std::nullopt, 5, "/tasks");
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/tasks");
    EXPECT_TRUE(evals("tab-2").empty());
}

// A path's text can hide what it opens: dot segments, "%2e", backslashes and escaped letters all
// reach the sign-in pages once resolved. The guards decide on what the path opens.
TEST_F(DeepLinks, SignInPagesAreKnownByWhatThePathOpensNotByItsText)
{
    app().navigate_view("tab-2", app().internal_url("index.html"));
    pump();
    std::string const state(48, 'a');
    for (auto const& form : testing_support::kSignInPathForms) {
        SCOPED_TRACE(form.path);
        remember_start_path(app().state_of<StartPath>(), "tab-2", "/calls");
        run_link(std::nullopt, std::nullopt, form.path);
        EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), form.opens_sign_in ? "/calls" : form.path);

        // The same path as the page a loopback return names.
        auto const head = "GET /return?kind=done&state=" + state + "&next=" + url::form_encode(form.path)
            + " HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n";
        auto const verdict = signin::judge_return_request(head, 4000, state, signin::ReturnMode::Connection);
        EXPECT_EQ(verdict.answer, form.opens_sign_in ? signin::ReturnAnswer::NotFound : signin::ReturnAnswer::Connected);
        EXPECT_EQ(signin::is_safe_next(form.path), !form.opens_sign_in);
    }
}

// The view's address is read on the UI thread; when no answer comes, the tab counts as not on the
// portal and the path waits for its opening page.
TEST_F(DeepLinks, AnAddressThatCannotBeReadLeavesThePathForTheOpeningPage)
{
    app().exit(0);
    std::thread link([&] { open_deep_link(app(), std::nullopt, std::nullopt, "/calls"); });
    link.join();
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/calls");
    std::thread sign_in([&] { open_deep_link(app(), std::nullopt, std::nullopt, "/x/../auth/callback?code=planted"); });
    sign_in.join();
    EXPECT_EQ(start_path_target(app().state_of<StartPath>(), "tab-2"), "/calls");
}

// Any program on the machine can start links, as many as it likes, in one event or in many: one
// thread opens them in the order they came, and a flood beyond the backlog is dropped and logged.
TEST_F(DeepLinks, AFloodOfLinksIsOpenedInOrderAndCut)
{
    auto const link_to = [](int n) { return "quillmont://open?path=%2Fp%2F" + std::to_string(n); };
    std::string payload = "[";
    for (int n = 0; n < 300; ++n)
        payload += (n ? ",\"" : "\"") + link_to(n) + "\"";
    payload += "]";
    ::testing::internal::CaptureStderr();
    on_deep_link_urls(app(), payload);
    // Events that come while the first links are still being opened: this thread runs the UI loop,
    // so none of those has been opened yet.
    for (int n = 300; n < 340; ++n)
        on_deep_link_urls(app(), "[\"" + link_to(n) + "\"]");
    auto const logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("carried 300 addresses; only the first 16 are followed"), std::string::npos) << logged;
    EXPECT_NE(logged.find("later ones were dropped"), std::string::npos) << logged;

    std::vector<std::string> expected;
    for (int n = 0; n < static_cast<int>(kDeepLinkBacklog); ++n)
        expected.push_back(deep_link_click_script(std::nullopt, "/p/" + std::to_string(n)));
    EXPECT_TRUE(pump_until([&] { return evals("tab-2").size() >= expected.size(); }));
    EXPECT_TRUE(pump_until([&] {
        auto& queue = app().state_of<DeepLinkQueue>();
        std::lock_guard lock(queue.mutex);
        return !queue.worker_running;
    }));
    EXPECT_EQ(evals("tab-2"), expected);

    // Once the backlog is worked off, the next link is opened again.
    on_deep_link_urls(app(), "[\"" + link_to(999) + "\"]");
    EXPECT_TRUE(pump_until([&] { return evals("tab-2").size() == expected.size() + 1; }));
    EXPECT_EQ(evals("tab-2").back(), deep_link_click_script(std::nullopt, "/p/999"));
}

TEST_F(DeepLinks, ASecondStartShowsTheWindowUnlessALinkOfTheSchemeCame)
{
    struct Case {
        std::vector<std::string> args;
        bool shown_at_once;
    };
    Case const cases[] = {
        { { "/usr/bin/quillmont" }, true },
        { { "/usr/bin/quillmont", "--hidden" }, true },
        { { "/usr/bin/quillmont", "QUILLMONT://open?path=%2F" }, true },
        { { "/usr/bin/quillmont", "quillmont://open?path=%2F" }, false },
        { { "/usr/bin/quillmont", "--hidden", "quillmont:x" }, false },
    };
    for (auto const& c : cases) {
        app().hide_window("main");
        on_second_instance(app(), { .args = c.args, .cwd = "/" });
        EXPECT_EQ(main_visible(), c.shown_at_once) << c.args.back();
    }
}

// The instance takes second starts before the set-up has built the window and listens for links:
// a link that comes then is opened once the program listens, after any that came before it.
TEST_F(DeepLinks, LinksOfSecondStartsBeforeTheProgramListensAreOpenedOnceItDoes)
{
    ASSERT_TRUE(platform::deep_link_plugin({ "quillmont" }, platform::DesktopTools::Skip)(app()));
    on_second_instance(app(), { .args = { "/usr/bin/quillmont", "quillmont://open?path=%2Fp%2F1" }, .cwd = "/" });
    on_second_instance(app(), { .args = { "/usr/bin/quillmont", "quillmont://open?path=%2Fp%2F2", "quillmont://open?path=%2Fp%2F3" }, .cwd = "/" });
    pump();
    EXPECT_TRUE(evals("tab-2").empty());

    listen_for_deep_links(app());
    std::vector<std::string> const expected { deep_link_click_script(std::nullopt, "/p/1"),
        deep_link_click_script(std::nullopt, "/p/2"), deep_link_click_script(std::nullopt, "/p/3") };
    EXPECT_TRUE(pump_until([&] { return evals("tab-2").size() >= expected.size(); }));
    EXPECT_EQ(evals("tab-2"), expected);
    EXPECT_TRUE(main_visible());
}

// The opening page asks for its start path once and then hands the tab over to the address it
// was given. A link that comes after it asked is opened in the portal's page as soon as that
// page commits; one that came before it asked is the address it was given, and nothing more
// runs. Either way the link is opened once.
TEST_F(DeepLinks, ALinkForATabOnItsOpeningPageIsOpenedWhenThePortalsPageCommits)
{
    app().set_command_handler([](platform::App& a, platform::CommandCall call) { return dispatch_command(a, std::move(call)); });
    auto const opening_page = app().internal_url("index.html");
    struct Case {
        char const* what;
        bool link_first;
        std::string given;  // the address the opening page is given, and goes to
        std::vector<std::string> evals;
    };
    std::vector<Case> const cases {
        { "the link comes after the page asked", false, "/inbox", { deep_link_click_script(std::nullopt, "/calls") } },
        { "the link comes before the page asked", true, "/calls", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        remember_start_path(app().state_of<StartPath>(), "tab-2", "/inbox");
        app().navigate_view("tab-2", opening_page);
        engine().raise_url_changed("tab-2", opening_page);
        pump();
        auto const before = evals("tab-2").size();
        auto const ask = [&] {
            auto const id = engine().raise_call("tab-2", "start_path", platform::Json::object(), opening_page);
            EXPECT_TRUE(pump_until([&] {
                auto const answers = engine().answers();
                return std::ranges::any_of(answers, [&](auto const& answer) { return answer.call_id == id; });
            }));
        };
        if (!c.link_first)
            ask();
        run_link(std::nullopt, std::nullopt, "/calls");
        if (c.link_first)
            ask();
        auto const answers = engine().answers();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(std::get<platform::AnswerJson>(answers.back().answer), platform::AnswerJson(shared::portal_origin() + c.given));

        // The page replaces itself with the address it was given; the portal's page then changes
        // its own address as its router goes, which opens nothing more.
        engine().raise_url_changed("tab-2", shared::portal_origin() + c.given);
        engine().raise_url_changed("tab-2", shared::portal_origin() + "/calls");
        pump();
        auto const after = evals("tab-2");
        EXPECT_EQ(std::vector(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()), c.evals);
    }
}

TEST_F(DeepLinks, AReturnedPathBringsItsTabBackOrOpensOne)
{
    signin::open_returned_path(app(), "tab-1", "/auth/app-return?code=code-1234");
    EXPECT_TRUE(main_visible());
    EXPECT_TRUE(pump_until([&] { return address("tab-1") == shared::portal_origin() + "/auth/app-return?code=code-1234"; }));
    EXPECT_EQ(tabs::active_tab_label(app()), "tab-1");

    signin::open_returned_path(app(), "tab-9", "/settings");
    // The tab joins the strip before its view exists: wait for the view's address itself.
    EXPECT_TRUE(pump_until([&] { return address("tab-3") == shared::portal_origin() + "/settings"; }));
    EXPECT_EQ(strip().size(), 3u);

    app().hide_window("main");
    signin::open_returned_path(app(), "tab-1", "//evil.example");
    EXPECT_TRUE(main_visible());
    pump();
    EXPECT_EQ(strip().size(), 3u);
}

}  // namespace
}  // namespace quillmont
