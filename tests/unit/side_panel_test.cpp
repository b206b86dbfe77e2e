// The side panel on the fake engine and clock: the slide and its reversal, the show rule and the
// saved choice, the readiness reset on a load, the panel's messages, the delayed and de-duplicated
// page records, and intents from clickable numbers.
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "shared/settings.h"
#include "side/panel.h"
#include "side/side.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace quillmont::side {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Polls in real time: page reads run on threads of their own.
bool eventually(std::function<bool()> const& done)
{
    // The deadline is in real time, not on the fake clock, because the condition depends on worker
    // threads.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last check after the deadline, so a condition met during the final sleep still counts.
    return done();
}

// Fixture with the app on a fake clock and the panel's hooks into the rest of the app replaced by
// stubs that record what they are asked. Counters are atomic and the record and opened list sit
// behind m_mutex because page reads and openings happen on other threads.
class SidePanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_test = testing_support::TestApp::create(m_clock);
        // Starts from default settings, so the panel is not saved as closed and numbers are on.
        shared::save_settings(app(), shared::Settings {});
        SideLinks links;
        // The test flips m_site to make the active tab a web site or a portal tab.
        links.active_tab_is_site = [this](platform::App&) { return m_site.load(); };
        links.relayout = [this](platform::App&) { ++m_relayouts; };
        links.render_bar = [](platform::App&) { };
        // Counts each read and hands out a copy of the current record, taken under the lock
        // because set_record may change it meanwhile.
        links.read_page = [this](platform::App&) {
            ++m_reads;
            std::lock_guard lock(m_mutex);
            return m_record;
        };
        links.open_in_portal_tab = [this](platform::App&, url::Url const& address) {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(address.href());
        };
        links.apply_numbers_setting = [this](platform::App&) { ++m_numbers_applied; };
        // The hooks are installed before the window exists; the panel's view is later placed in
        // "main".
        manage_side(app(), std::move(links));
        ASSERT_TRUE(app().create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value());
    }
    void TearDown() override
    {
        // The app is destroyed here, before the members its stub lambdas capture (counters, mutex,
        // record, opened list), which would otherwise be destroyed first by reverse declaration
        // order.
        m_test.app.reset();
    }

    platform::App& app() { return *m_test.app; }
    platform::FakeEngine& engine() { return *m_test.engine; }
    Side& side() { return lock_side(app()); }
    // Runs queued work only; timers fire only once advance moves the fake clock.
    void pump() { app().loop().run_until_idle(); }
    void advance(platform::Millis by)
    {
        m_clock->advance(by);
        pump();
    }
    // Runs `count` steps of a slide: each step sets the next one's timer.
    void slide(int count)
    {
        for (int i = 0; i < count; ++i)
            advance(kSlideStep);
    }
    void set_record(json record)
    {
        std::lock_guard lock(m_mutex);
        m_record = std::move(record);
    }

    // Opens the panel on a web-site tab and runs the slide to its end.
    void open_panel()
    {
        // The first step happens at sync and pump with no clock advance; the kSlideSteps advances
        // then cover the remaining steps plus the one that ends the animation.
        side().shown = side::SideChoice::Shown;
        m_site = true;
        sync_side(app());
        pump();
        slide(kSlideSteps);
        ASSERT_EQ(side().fraction.load(), kOpenFraction);
        ASSERT_FALSE(side().animating.load());
    }
    void make_ready()
    {
        // Marks the panel ready directly, without the "ready" message and the sites and page posts
        // it would cause.
        std::lock_guard lock(side().mutex);
        side().ready = true;
    }

    // The messages posted into the panel so far, as the page's listener gets them.
    std::vector<json> posted()
    {
        std::vector<json> messages;
        auto const view = engine().view("side");
        // The posting script is a fixed prefix, the message's JSON and a closing ")"; cutting the
        // 3 characters "{})" from the script for an empty object leaves just the prefix.
        std::string const head = posting_script(json::object()).substr(0, posting_script(json::object()).size() - 3);
        // With no side view there is nothing posted; evals that do not start with the prefix are
        // other scripts and are skipped.
        for (auto const& script : view ? view->evals : std::vector<std::string> {})
            if (script.starts_with(head))
                messages.push_back(json::parse(script.substr(head.size(), script.size() - head.size() - 1)));
        return messages;
    }
    std::vector<std::string> posted_types()
    {
        std::vector<std::string> types;
        for (auto const& message : posted())
            types.push_back(message.value("type", ""));
        return types;
    }

    std::shared_ptr<platform::FakeClock> m_clock = std::make_shared<platform::FakeClock>();
    testing_support::TestApp m_test;
    std::atomic<bool> m_site { false };
    std::atomic<int> m_relayouts { 0 };
    std::atomic<int> m_reads { 0 };
    std::atomic<int> m_numbers_applied { 0 };
    std::mutex m_mutex;
    // Default page record that the stubbed read returns, compared against what the panel posts.
    json m_record = json { { "url", "https://acme.com.au/" }, { "access", "read" } };
    // Guarded by m_mutex, since openings are recorded off the test thread.
    std::vector<std::string> m_opened;
};

// Each step's fraction is the start plus the eased share of the distance, rounded: 600 to 0 gives
// 600 − 600 × 0.1993 ≈ 480, and 480 to 1000 gives 480 + 520 × 0.1993 ≈ 584. At step 13 the share
// is 1 − (1/14)^3 ≈ 0.9996, which already rounds to 1000, and a start equal to the target never
// moves.
TEST(SideSlide, StepsEaseOutFromWhereverTheyStart)
{
    struct Case {
        std::uint32_t start;
        std::uint32_t target;
        int step;
        std::uint32_t fraction;
    };
    // 1 - (13/14)^3 = 0.1993: the first step already moves a fifth of the way.
    Case const cases[] = {
        { 0, 1000, 1, 199 },
        { 0, 1000, 2, 370 },
        { 0, 1000, 7, 875 },
        { 0, 1000, 13, 1000 },
        { 0, 1000, 14, 1000 },
        { 1000, 0, 1, 801 },
        { 1000, 0, 14, 0 },
        { 600, 0, 1, 480 },
        { 480, 1000, 1, 584 },
        { 1000, 1000, 3, 1000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " -> " + std::to_string(c.target) + " step " + std::to_string(c.step));
        EXPECT_EQ(slide_fraction(c.start, c.target, c.step), c.fraction);
    }
    // Each step moves on, never back.
    for (int step = 2; step <= kSlideSteps; ++step)
        EXPECT_GE(slide_fraction(0, 1000, step), slide_fraction(0, 1000, step - 1));
}

// The panel page gets two start scripts, the desktop flag first and then the portal's own script,
// so the flag is set before that script runs.
TEST_F(SidePanel, OpensOnAWebSiteTabWithTheFlagBeforeThePortalScript)
{
    side().shown = side::SideChoice::Shown;
    m_site = true;
    sync_side(app());
    pump();
    auto const view = engine().view("side");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->options.url, shared::portal_origin() + "/ext/panel");
    ASSERT_EQ(view->options.init_scripts.size(), 2u);
    EXPECT_EQ(view->options.init_scripts[0], panel_flag_source());
    EXPECT_NE(view->options.init_scripts[1].find("__QM_DESKTOP_PANEL__"), std::string::npos);
    EXPECT_EQ(app().window_of_view("side"), "main");
    EXPECT_TRUE(app().view_by_label("side")->visible);
    // 199 is the first step, applied already on sync without advancing the clock.
    EXPECT_EQ(side().fraction.load(), 199u);

    // Counted after the first step, so the difference covers steps 2 to kSlideSteps plus the
    // closing one.
    int const before = m_relayouts;
    for (int step = 2; step <= kSlideSteps; ++step)
        advance(kSlideStep);
    EXPECT_EQ(side().fraction.load(), 1000u);
    EXPECT_TRUE(side().animating.load());
    // Reaching 1000 is not the end: one more step clears animating.
    advance(kSlideStep);
    EXPECT_FALSE(side().animating.load());
    EXPECT_EQ(m_relayouts - before, kSlideSteps);  // 13 steps and the end
}

TEST_F(SidePanel, ClosingHalfWayStartsFromTheFractionReached)
{
    side().shown = side::SideChoice::Shown;
    m_site = true;
    sync_side(app());
    pump();
    slide(3);
    auto const reached = side().fraction.load();
    // After the first step and three more, the slide stands at step 4, about 636.
    EXPECT_EQ(reached, slide_fraction(0, 1000, 4));

    m_site = false;  // a portal tab became active
    sync_side(app());
    pump();
    // The reversal eases from the fraction reached, not from fully open.
    EXPECT_EQ(side().fraction.load(), slide_fraction(reached, 0, 1));
    slide(kSlideSteps);
    EXPECT_EQ(side().fraction.load(), 0u);
    EXPECT_FALSE(side().animating.load());
    // At 0 the view is hidden, not destroyed; the single "side" label below shows that reopening
    // reuses it.
    EXPECT_FALSE(app().view_by_label("side")->visible);

    // Back on a web site the same view slides in from nothing.
    m_site = true;
    sync_side(app());
    pump();
    EXPECT_EQ(side().fraction.load(), 199u);
    EXPECT_TRUE(app().view_by_label("side")->visible);
    EXPECT_EQ(engine().view_labels(), std::vector<std::string> { "side" });
}

// Asking an open, settled panel to animate open again must not start a new generation or relayout
// during 20 steps.
TEST_F(SidePanel, AnOpenIdlePanelDoesNoWork)
{
    open_panel();
    auto const generation = side().anim_generation.load();
    int const relayouts = m_relayouts;
    animate_side(app(), true);
    slide(20);
    EXPECT_EQ(side().anim_generation.load(), generation);
    EXPECT_EQ(m_relayouts, relayouts);
}

TEST_F(SidePanel, ClosedAtStartStaysClosedUntilThePersonOpensIt)
{
    // A saved closed choice keeps the panel from being shown, so sync creates no view even on a
    // web site.
    shared::save_settings(app(), shared::Settings { .side_closed = true });
    m_site = true;
    EXPECT_FALSE(side_shown(app()));
    sync_side(app());
    pump();
    EXPECT_FALSE(engine().view("side"));

    // Opening saves the choice as not closed and creates the view with the slide already running.
    set_side_shown(app(), true);
    pump();
    EXPECT_FALSE(shared::load_settings(app()).side_closed);
    EXPECT_TRUE(engine().view("side"));
    EXPECT_TRUE(side().animating.load());

    // Closing saves the choice again and slides back to 0.
    set_side_shown(app(), false);
    pump();
    EXPECT_TRUE(shared::load_settings(app()).side_closed);
    slide(kSlideSteps + 1);
    EXPECT_EQ(side().fraction.load(), 0u);
}

TEST_F(SidePanel, ALoadStartForgetsReadinessAndTheLastPageButKeepsTheQueuedMessage)
{
    open_panel();
    {
        std::lock_guard lock(side().mutex);
        side().ready = true;
        side().last_page = "{}";
        side().pending = json { { "type", "intent" }, { "intent", "call" } };
    }
    // A load starting in the side view for the panel page is allowed, and the decision is filled
    // in once the loop runs.
    auto decided = engine().raise_navigation({ .view = "side", .url = shared::portal_origin() + "/ext/panel" });
    pump();
    ASSERT_TRUE(decided->has_value());
    EXPECT_EQ(**decided, platform::NavigationDecision::Allow);
    std::lock_guard lock(side().mutex);
    // The new page must announce "ready" again and receive a fresh page record, while the queued
    // intent is kept for that new page.
    EXPECT_FALSE(side().ready);
    EXPECT_TRUE(side().last_page.empty());
    ASSERT_TRUE(side().pending.has_value());
    EXPECT_EQ(side().pending->value("intent", ""), "call");
}

TEST(PanelMessages, AreCheckedBeforeAnythingHappens)
{
    struct Case {
        json message;
        std::optional<PanelKind> kind;  // none: refused with `error`
        char const* error;
    };
    // An object whose compact text is exactly `bytes` long.
    auto sized = [](std::size_t bytes) {
        json message { { "type", "ready" }, { "x", "" } };
        message["x"] = std::string(bytes - message.dump().size(), 'a');
        return message;
    };
    // A message exactly at kPanelMessageBytes is read and one byte more is refused. "site-setting"
    // counts only for host "*" with a boolean numbers_on and is otherwise ignored. "open-url"
    // without an absolute address is refused with kNotAnAddress, and anything not an object is
    // refused with kNotAPanelMessage.
    Case const cases[] = {
        { json { { "type", "ready" } }, PanelKind::Ready, "" },
        { json { { "type", "open-panel" } }, PanelKind::OpenPanel, "" },
        { json { { "type", "close-panel" } }, PanelKind::ClosePanel, "" },
        { json { { "type", "request-page" } }, PanelKind::RequestPage, "" },
        { json { { "type", "request-push" } }, PanelKind::RequestPush, "" },
        { json { { "type", "open-url" }, { "url", "https://app.example/crm" } }, PanelKind::OpenUrl, "" },
        { json { { "type", "site-setting" }, { "host", "*" }, { "numbers_on", false } }, PanelKind::SiteSetting, "" },
        { sized(kPanelMessageBytes), PanelKind::Ready, "" },
        // Unknown and missing types are left alone, not refused.
        { json { { "type", "Ready" } }, PanelKind::Ignored, "" },
        { json { { "type", "open-tab" } }, PanelKind::Ignored, "" },
        { json { { "type", 7 } }, PanelKind::Ignored, "" },
        { json::object(), PanelKind::Ignored, "" },
        { json { { "type", "site-setting" }, { "host", "acme.com.au" }, { "numbers_on", false } }, PanelKind::Ignored, "" },
        { json { { "type", "site-setting" }, { "host", "*" }, { "numbers_on", "false" } }, PanelKind::Ignored, "" },
        { json { { "type", "site-setting" }, { "numbers_on", true } }, PanelKind::Ignored, "" },
        { json { { "type", "open-url" }, { "url", "/crm" } }, std::nullopt, kNotAnAddress },
        { json { { "type", "open-url" }, { "url", 5 } }, std::nullopt, kNotAnAddress },
        { json { { "type", "open-url" } }, std::nullopt, kNotAnAddress },
        { sized(kPanelMessageBytes + 1), std::nullopt, kNotAPanelMessage },
        { json::array({ json { { "type", "ready" } } }), std::nullopt, kNotAPanelMessage },
        { json("ready"), std::nullopt, kNotAPanelMessage },
        { json(nullptr), std::nullopt, kNotAPanelMessage },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message.dump().substr(0, 120));
        auto const read = read_panel_message(c.message);
        if (c.kind) {
            // Prints the refusal text when a message expected to be read was refused.
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(read->kind, *c.kind);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

// Calls are answered only when the caller view is labelled "side" and its page is the portal's
// panel page; another view or another page gets kOnlySidebarText. An ignored type still gets a
// null answer, while messages that fail reading get their read errors.
TEST_F(SidePanel, CommandAnswersOnlyTheSidePanelOnThePortal)
{
    open_panel();
    struct Case {
        platform::CallerView caller;
        json args;
        std::optional<std::string> error;
    };
    auto const panel_page = shared::portal_origin() + "/ext/panel";
    Case const cases[] = {
        { { "side", "main", panel_page }, json { { "message", { { "type", "request-push" } } } }, std::nullopt },
        { { "side", "main", panel_page }, json { { "message", { { "type", "no-such-type" } } } }, std::nullopt },
        { { "tab-1", "main", panel_page }, json { { "message", { { "type", "ready" } } } }, std::string(shared::kOnlySidebarText) },
        { { "side", "main", "https://acme.com.au/" }, json { { "message", { { "type", "ready" } } } }, std::string(shared::kOnlySidebarText) },
        { { "side", "main", panel_page }, json { { "message", 3 } }, std::string(kNotAPanelMessage) },
        { { "side", "main", panel_page }, json { { "message", { { "type", "open-url" }, { "url", "crm" } } } }, std::string(kNotAnAddress) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.caller.label + " " + c.args.dump());
        std::optional<platform::CallAnswer> answer;
        // The answer callback runs before panel_command returns, which the check right after
        // relies on.
        panel_command(app(), platform::CommandCall("panel", c.caller, c.args, [&](platform::CallAnswer a) { answer = std::move(a); }), c.caller);
        ASSERT_TRUE(answer.has_value());
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<platform::CallError>(*answer));
            EXPECT_EQ(std::get<platform::CallError>(*answer).text, *c.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<platform::AnswerJson>(*answer));
            EXPECT_TRUE(std::get<platform::AnswerJson>(*answer).is_null());
        }
    }
    // Only the accepted "request-push" was answered into the page, with its keys in order.
    ASSERT_EQ(engine().view("side")->evals.size(), 1u);
    EXPECT_EQ(engine().view("side")->evals[0],
        "window.__QM_DESKTOP__ && window.__QM_DESKTOP__._panelMessage && window.__QM_DESKTOP__._panelMessage("
        R"({"error":"","pending":false,"source":"qm-ext","subscription":null,"type":"push-subscription"}))");
}

TEST_F(SidePanel, ReadyWithAQueuedIntentSendsSitesThenThePageThenTheIntentWithThatPage)
{
    open_panel();
    {
        std::lock_guard lock(side().mutex);
        side().pending = json { { "type", "intent" }, { "intent", "call" }, { "number", "+61390001234" } };
    }
    ASSERT_TRUE(run_panel_message(app(), json { { "type", "ready" } }).has_value());
    // Waits in real time because the page record is read on a thread of its own.
    ASSERT_TRUE(eventually([&] { return posted().size() == 3; }));
    auto const messages = posted();
    // The sites list is empty under default settings, and every post carries the "qm-ext" source.
    EXPECT_EQ(messages[0], (json { { "type", "sites" }, { "sites", json::array() }, { "source", "qm-ext" } }));
    EXPECT_EQ(messages[1].value("type", ""), "page");
    EXPECT_EQ(messages[1]["page"], m_record);
    EXPECT_EQ(messages[2].value("type", ""), "intent");
    EXPECT_EQ(messages[2]["number"], "+61390001234");
    // The delivered intent carries the same page record that was posted just before it, and the
    // queue is then emptied.
    EXPECT_EQ(messages[2]["page"], m_record);
    std::lock_guard lock(side().mutex);
    EXPECT_FALSE(side().pending.has_value());
}

TEST_F(SidePanel, PageChangesWithinTheDelaySendOneRecordAndAnUnchangedOneNotAgain)
{
    open_panel();
    make_ready();
    // Two title refreshes 100 ms apart lead to a single read, none by 699 ms after the first and
    // one at 700 ms.
    refresh_panel_page(app(), kTitleRefresh);
    advance(100ms);
    refresh_panel_page(app(), kTitleRefresh);
    advance(599ms);
    EXPECT_EQ(m_reads, 0);
    advance(1ms);
    ASSERT_TRUE(eventually([&] { return posted().size() == 1; }));
    EXPECT_EQ(m_reads, 1);

    // The same record again is read but not sent.
    refresh_panel_page(app(), kLoadRefresh);
    advance(kLoadRefresh);
    ASSERT_TRUE(eventually([&] { return m_reads == 2; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(posted().size(), 1u);

    // Asked for, it is sent even unchanged; a changed one goes out by itself.
    ASSERT_TRUE(run_panel_message(app(), json { { "type", "request-page" } }).has_value());
    pump();
    ASSERT_TRUE(eventually([&] { return posted().size() == 2; }));
    // A changed record is posted after the refresh without being asked for.
    set_record(json { { "url", "https://acme.com.au/contact" }, { "access", "read" } });
    refresh_panel_page(app(), kLoadRefresh);
    advance(kLoadRefresh);
    ASSERT_TRUE(eventually([&] { return posted().size() == 3; }));
    EXPECT_EQ(posted()[2]["page"]["url"], "https://acme.com.au/contact");
}

TEST_F(SidePanel, NoRecordIsReadForAPortalTabOrAPanelNotReady)
{
    open_panel();
    // No read happens while the panel is not ready, nor once ready while a portal tab is active;
    // the real-time sleep gives a stray read time to show.
    refresh_panel_page(app(), 0ms);  // not ready yet
    make_ready();
    m_site = false;
    refresh_panel_page(app(), 0ms);
    advance(1s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_reads, 0);
    EXPECT_TRUE(posted().empty());
}

TEST_F(SidePanel, TheNewestIntentWinsOverOneThatWaits)
{
    open_panel();
    make_ready();
    // While a portal tab is active, the "call" intent is queued instead of sent.
    m_site = false;  // on a portal tab the intent waits
    panel_intent(app(), "call", "+61390001234", std::nullopt);
    m_site = true;
    // Back on a web site, the "email" intent replaces the queued one and is sent with a page
    // record. No "sites" post appears because make_ready skipped the "ready" message.
    panel_intent(app(), "email", std::nullopt, "jane@acme.com.au");
    ASSERT_TRUE(eventually([&] { return posted().size() == 2; }));
    EXPECT_EQ(posted_types(), (std::vector<std::string> { "page", "intent" }));
    auto const intent = posted()[1];
    EXPECT_EQ(intent["intent"], "email");
    EXPECT_EQ(intent["email"], "jane@acme.com.au");
    // Nothing of the replaced intent survives.
    EXPECT_FALSE(intent.contains("number"));
    std::lock_guard lock(side().mutex);
    EXPECT_FALSE(side().pending.has_value());
}

TEST_F(SidePanel, AnIntentOpensAClosedPanelForThisRunOnly)
{
    shared::save_settings(app(), shared::Settings { .side_closed = true });
    m_site = true;
    // An intent shows a closed panel for this run, but the saved choice stays closed, and the
    // intent waits until the panel is ready.
    panel_intent(app(), "save", "+61390001234", std::nullopt);
    pump();
    EXPECT_TRUE(side_shown(app()));
    EXPECT_TRUE(shared::load_settings(app()).side_closed);
    EXPECT_TRUE(engine().view("side"));
    {
        std::lock_guard lock(side().mutex);
        ASSERT_TRUE(side().pending.has_value());
        EXPECT_EQ(side().pending->value("intent", ""), "save");
    }
    // The panel's "ready" delivers it.
    ASSERT_TRUE(run_panel_message(app(), json { { "type", "ready" } }).has_value());
    ASSERT_TRUE(eventually([&] { return posted().size() == 3; }));
    // The panel's "ready" posts sites, then the page, then the queued intent.
    EXPECT_EQ(posted_types(), (std::vector<std::string> { "sites", "page", "intent" }));
}

TEST_F(SidePanel, SiteSettingSwitchesNumbersForAllSitesOnlyWhenItChanges)
{
    open_panel();
    // Each accepted message answers with JSON null.
    auto setting = [&](char const* host, bool on) {
        EXPECT_EQ(run_panel_message(app(), json { { "type", "site-setting" }, { "host", host }, { "numbers_on", on } }), json(nullptr));
    };
    // A specific host is ignored, and turning numbers on while they are already on changes
    // nothing, so the numbers setting is not applied.
    setting("acme.com.au", false);
    setting("*", true);
    // The workers are drained and time is given so that any stray apply would be counted before
    // the checks.
    app().workers().wait_idle();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(shared::load_settings(app()).numbers_off);
    EXPECT_EQ(m_numbers_applied, 0);

    // Turning numbers off saves it at once, while applying it happens later, once, on a worker.
    setting("*", false);
    EXPECT_TRUE(shared::load_settings(app()).numbers_off);
    ASSERT_TRUE(eventually([&] { return m_numbers_applied == 1; }));
    // Repeating the same value does not apply it again.
    setting("*", false);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_numbers_applied, 1);
}

TEST_F(SidePanel, OpenUrlHandsTheAddressOnAndOpenCloseChangeTheSavedChoice)
{
    open_panel();
    // The address is handed to the portal-tab opener off the test thread, hence the wait.
    EXPECT_EQ(run_panel_message(app(), json { { "type", "open-url" }, { "url", shared::portal_origin() + "/crm?ws=w1" } }), json(nullptr));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m_mutex);
        return m_opened.size() == 1;
    }));
    EXPECT_EQ(m_opened[0], shared::portal_origin() + "/crm?ws=w1");

    // "close-panel" saves the choice as closed and hides the panel; "open-panel" clears the saved
    // choice.
    EXPECT_EQ(run_panel_message(app(), json { { "type", "close-panel" } }), json(nullptr));
    EXPECT_TRUE(shared::load_settings(app()).side_closed);
    EXPECT_FALSE(side_shown(app()));
    EXPECT_EQ(run_panel_message(app(), json { { "type", "open-panel" } }), json(nullptr));
    EXPECT_FALSE(shared::load_settings(app()).side_closed);
}

}  // namespace
}  // namespace quillmont::side
