/*
 * Tests how alerts are shown or held back: the focus rule, the ten-second repeat rule on tags,
 * launch addresses, and cleaning of the path sent with an alert. `NotifyTest` runs the `notify`
 * command as a page would call it, on the fake engine with a shared fake clock and the toast sink.
 * The `notify` helper turns each answer into null or an error object. Tests then inspect the
 * sink's shown toasts and the recorded tags in `RecentAlerts`.
 */
#include "alerts/alerts.h"

#include "platform/app/clock.h"
#include "platform/desktop/toast.h"
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "shared/toasts.h"
#include "tabs/side_hookup.h"
#include "tabs/tabs.h"
#include "tests/unit/support/test_app.h"
#include "numbers/numbers.h"

#include "tests/unit/support/tab_strip_states.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmont {
namespace {

using std::chrono::seconds;

TEST(Alerts, FocusRuleTable)
{
    // The only window state that can hold an alert back: visible, focused and not minimised.
    alerts::MainWindowFocus const looking { .visible = true, .focused = true, .minimised = false };
    struct Case {
        char const* what;
        alerts::MainWindowFocus window;
        alerts::AlertWorkspaces workspaces;
        bool held_back;
    };
    // From the rows: an alert is held back only when the window is in front and the caller's
    // workspace is known, non-empty and equal to the active tab's. A missing tab, an empty
    // workspace or any hidden, minimised or unfocused window lets it through.
    std::vector<Case> const cases {
        { "same workspace, window in front", looking, { "W", "W" }, true },
        { "another workspace", looking, { "W", "V" }, false },
        { "caller without a workspace yet", looking, { "", "" }, false },
        { "caller tab gone", looking, { std::nullopt, "W" }, false },
        { "no active tab", looking, { "W", std::nullopt }, false },
        { "minimised", { .visible = true, .focused = true, .minimised = true }, { "W", "W" }, false },
        { "hidden in the tray", { .visible = false, .focused = false }, { "W", "W" }, false },
        { "visible but another program has the focus", { .visible = true, .focused = false }, { "W", "W" }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alerts::focus_rule_holds_back(c.window, c.workspaces), c.held_back);
    }
}

TEST(Alerts, RepeatRuleOnTheClock)
{
    // Starts empty, so the first alert with any tag is shown.
    alerts::RecentAlerts recent;
    // A large steady time, so adding the step offsets never lands near zero.
    platform::SteadyTime const start { seconds(1'000'000) };
    struct Step {
        int at;  // seconds after start
        char const* tag;
        bool shown;
    };
    // The same tag every 5 s shows at 0, 10, 20: a dropped repeat does not renew its entry.
    // Ages are whole seconds: 9.9 s is still 9.
    std::vector<Step> const steps {
        { 0, "call", true },
        { 3, "call", false },
        { 3, "other", true },
        { 5, "call", false },
        { 10, "call", true },
        { 13, "other", true },
        { 15, "call", false },
        { 20, "call", true },
    };
    // Trace: "call" is shown at 0 s. It is dropped at 3 s and 5 s, which leave its entry at 0 s,
    // so it shows again at 10 s. The dropped 15 s then leaves 10 s as the entry, and it shows at
    // 20 s. "other" at 13 s is 10 s after its 3 s entry, so it shows.
    for (auto const& s : steps) {
        SCOPED_TRACE(std::to_string(s.at) + " s, " + s.tag);
        EXPECT_EQ(alerts::admit_alert_tag(recent, s.tag, start + seconds(s.at)), s.shown);
    }
    // A fresh record, so the sub-second checks do not depend on the table above.
    alerts::RecentAlerts fractional;
    EXPECT_TRUE(alerts::admit_alert_tag(fractional, "t", start));
    // 9,999 ms counts as 9 whole seconds, still inside the window; 10,000 ms is the first age
    // admitted again.
    EXPECT_FALSE(alerts::admit_alert_tag(fractional, "t", start + std::chrono::milliseconds(9'999)));
    EXPECT_TRUE(alerts::admit_alert_tag(fractional, "t", start + std::chrono::milliseconds(10'000)));
}

TEST(Alerts, LaunchAddresses)
{
    // The path is percent-encoded in the launch address, so "/inbox?x=1" becomes %2Finbox%3Fx%3D1.
    // The id and tab label are written as given.
    EXPECT_EQ(alerts::alert_launch_address(7, "tab-3", alerts::alert_path("/inbox?x=1")), "quillmont://open?id=7&tab=tab-3&path=%2Finbox%3Fx%3D1");
    // The largest 32-bit id, 4294967295, is written in full, and a missing path falls back to "/",
    // encoded as %2F.
    EXPECT_EQ(alerts::alert_launch_address(4294967295u, "tab-12", alerts::alert_path(std::nullopt)), "quillmont://open?id=4294967295&tab=tab-12&path=%2F");
    struct Case {
        std::optional<std::string> given;
        std::string path;
    };
    // Each row pairs the path given with the alert with the path kept. A refused path becomes "/":
    // none, empty, two leading slashes, slash and backslash, an absolute address, a control
    // character, or 2001 bytes. Spaces and fragments are kept raw here.
    std::vector<Case> const cases {
        { "/crm/deal 1#notes", "/crm/deal 1#notes" },
        { std::nullopt, "/" },
        { "", "/" },
        { "//evil.example/x", "/" },
        { "/\\evil.example", "/" },
        { "https://example.org/", "/" },
        { "/a\tb", "/" },
        { "/" + std::string(1999, 'a'), "/" + std::string(1999, 'a') },
        { "/" + std::string(2000, 'a'), "/" },
    };
    for (auto const& c : cases) {
        // The trace is cut to 40 characters so the 2000-byte paths do not flood the output.
        SCOPED_TRACE(c.given.value_or("(none)").substr(0, 40));
        EXPECT_EQ(alerts::alert_path(c.given), c.path);
    }
}

// `notify` as a portal page calls it, on the fake engine with a fake clock and the toast sink.
class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's fake clock goes to the app, so tests move time with `m_clock->advance`.
        m_test = testing_support::TestApp::create(m_clock);
        alerts::manage_alerts(*m_test.app);
        testing_support::manage_tab_strip_states(*m_test.app);
        // A visible main window exists before any call, because the focus rule reads its state.
        ASSERT_TRUE(m_test.app->create_window({ .label = "main", .visible = true }));
    }

    // The answer: null, or the error text.
    platform::Json notify(std::string const& label, std::string const& page, platform::Json args)
    {
        // Shared so the reply callback stored in the call can fill it in, and the helper reads it
        // after the command has run. An error becomes {"error": text} and a JSON answer is copied
        // as it is.
        auto answer = std::make_shared<platform::Json>();
        platform::CommandCall call("notify", platform::CallerView { .label = label, .window = "main", .url = page },
            std::move(args), [answer](platform::CallAnswer a) {
                if (auto* error = std::get_if<platform::CallError>(&a))
                    *answer = platform::Json { { "error", error->text } };
                else if (auto* value = std::get_if<platform::AnswerJson>(&a))
                    *answer = *value;
            });
        // The caller view is read before the call is moved into the command.
        auto const caller = call.invoke_caller_view().value();
        alerts::notify_command(*m_test.app, std::move(call), caller);
        return *answer;
    }

    std::string portal(std::string const& path) { return shared::portal_origin() + path; }
    // The tags recorded so far, read straight from the app's managed `RecentAlerts`.
    alerts::RecentAlerts& recent() { return m_test.app->state_of<alerts::RecentAlerts>(); }
    platform::ToastSink& sink() { return platform::toast_sink(*m_test.app); }

    // Shared between the fixture and the app so both see the same advances.
    std::shared_ptr<platform::FakeClock> m_clock = std::make_shared<platform::FakeClock>();
    testing_support::TestApp m_test;
};

TEST_F(NotifyTest, AShownAlertIsAToastWithItsLaunchAddress)
{
    auto answer = notify("tab-3", portal("/crm"),
        { { "id", 7 }, { "title", "Deal \"A&B\" <won>" }, { "body", "It's <i>yours</i>" }, { "tag", "deal-7" }, { "path", "/inbox?x=1" } });
    EXPECT_EQ(answer, nullptr);
    auto const shown = sink().shown();
    ASSERT_EQ(shown.size(), 1u);
    // Title and body have &, quotes, < and > escaped as XML entities. The launch address's &
    // separators become &amp;, and the toast is silent.
    EXPECT_EQ(shown[0].xml,
        "<toast activationType=\"protocol\" launch=\"quillmont://open?id=7&amp;tab=tab-3&amp;path=%2Finbox%3Fx%3D1\">"
        "<visual><binding template=\"ToastGeneric\"><text>Deal &quot;A&amp;B&quot; &lt;won&gt;</text>"
        "<text>It&apos;s &lt;i&gt;yours&lt;/i&gt;</text></binding></visual><audio silent=\"true\"/></toast>");
    // The alert's tag becomes the toast's tag, under the fixed group "quillmont".
    EXPECT_EQ(shown[0].tag, "deal-7");
    EXPECT_EQ(shown[0].group, "quillmont");
    EXPECT_EQ(shown[0].app_user_model_id, "com.quillmont.desktop");
}

TEST_F(NotifyTest, CallersOtherThanPortalTabsAreRefused)
{
    struct Case {
        std::string label;
        std::string page;
    };
    // A sidebar view, a non-portal page, the portal host on another port, and an internal
    // title-bar page: each is refused as not being the portal.
    std::vector<Case> const cases {
        { "side", portal("/panel") },
        { "tab-3", "https://example.org/" },
        { "tab-3", portal(":8443/crm") },
        { "bar", "http://quillmont.localhost/bar.html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label + " on " + c.page);
        auto answer = notify(c.label, c.page, { { "id", 1 }, { "title", "t" }, { "tag", "x" } });
        EXPECT_EQ(answer, (platform::Json { { "error", shared::kOnlyPortalText } }));
    }
    // Refused calls show no toast and record no tag.
    EXPECT_TRUE(sink().shown().empty());
    EXPECT_TRUE(recent().shown.empty());
    // Argument errors come first, as for every command.
    EXPECT_TRUE(notify("side", portal("/"), { { "id", -1 }, { "title", "t" } }).contains("error"));
    // An id of -1 is not an unsigned 32-bit value. Its argument error comes back instead of the
    // portal refusal even though "side" would also be refused.
    EXPECT_NE(notify("side", portal("/"), { { "id", -1 }, { "title", "t" } })["error"], shared::kOnlyPortalText);
}

TEST_F(NotifyTest, FocusAndRepeatRules)
{
    // tab-1 and tab-2 share workspace W, tab-3 is in V, and tab-4 has reported none yet.
    std::map<std::string, std::string> workspaces { { "tab-1", "W" }, { "tab-2", "W" }, { "tab-3", "V" }, { "tab-4", "" } };
    std::string active = "tab-1";
    {
        auto& recent = m_test.app->state_of<alerts::RecentAlerts>();
        // The source is replaced under the record's own mutex.
        std::lock_guard lock(recent.mutex);
        // Captures the map and the active label by reference, so later changes to `active` would
        // be seen. A label not in the map leaves `caller` unset.
        recent.workspace_source_for_testing = [&](platform::App&, std::string const& label) {
            alerts::AlertWorkspaces found;
            if (workspaces.contains(label))
                found.caller = workspaces[label];
            found.active = workspaces[active];
            return found;
        };
    }
    auto& app = *m_test.app;
    auto toasts = [this] { return sink().shown().size(); };
    platform::Json const untagged { { "id", 1 }, { "title", "t" } };

    // tab-2 is in W like the active tab-1, so with the window in front the alert is held back and
    // answers null with no toast.
    EXPECT_EQ(notify("tab-2", portal("/"), untagged), nullptr);
    EXPECT_EQ(toasts(), 0u) << "same workspace as the active tab, window in front";
    EXPECT_EQ(notify("tab-3", portal("/"), untagged), nullptr);
    EXPECT_EQ(toasts(), 1u) << "another workspace";
    EXPECT_EQ(notify("tab-4", portal("/"), untagged), nullptr);
    EXPECT_EQ(toasts(), 2u) << "no workspace reported yet";
    // Minimised, the same workspace no longer holds the alert back.
    app.set_window_minimised("main", true);
    EXPECT_EQ(notify("tab-2", portal("/"), untagged), nullptr);
    EXPECT_EQ(toasts(), 3u) << "minimised";
    app.set_window_minimised("main", false);
    // Hidden in the tray, even an alert from the active tab itself is shown.
    app.hide_window("main");
    EXPECT_EQ(notify("tab-1", portal("/"), untagged), nullptr);
    EXPECT_EQ(toasts(), 4u) << "in the tray";

    // A held-back alert does not record its tag; the same tag from another tab is a repeat.
    app.show_window("main");
    app.focus_window("main");
    // Held back, so "call" is not recorded and the next "call" is not a repeat.
    EXPECT_EQ(notify("tab-2", portal("/"), { { "id", 2 }, { "title", "t" }, { "tag", "call" } }), nullptr);
    EXPECT_TRUE(recent().shown.empty());
    // Shown from another workspace, which records "call" at the current clock time.
    EXPECT_EQ(notify("tab-3", portal("/"), { { "id", 3 }, { "title", "t" }, { "tag", "call" } }), nullptr);
    EXPECT_EQ(toasts(), 5u);
    m_clock->advance(seconds(3));
    // Only 3 s later, so this "call" is dropped although it comes from a different tab.
    EXPECT_EQ(notify("tab-4", portal("/"), { { "id", 4 }, { "title", "t" }, { "tag", "call" } }), nullptr);
    EXPECT_EQ(toasts(), 5u) << "same tag 3 s later, from another tab";
    // Shown despite coming 3 s after other alerts, and the toast carries no tag at all.
    EXPECT_EQ(notify("tab-4", portal("/"), { { "id", 5 }, { "title", "t" }, { "tag", "" } }), nullptr);
    EXPECT_EQ(toasts(), 6u) << "an empty tag is never a repeat";
    EXPECT_EQ(sink().shown().back().tag, std::nullopt);
}

TEST_F(NotifyTest, AFailedToastAnswersItsErrorAndKeepsTheTag)
{
    bool refuse = true;
    // Replaces the app's toast shower with one that fails while `refuse` is true and otherwise
    // forwards to the desktop shower, which reaches the sink.
    m_test.app->manage_state<shared::Toasts>([&refuse, desktop = shared::desktop_toast_shower(*m_test.app)](std::string const& aumid,
                                         std::string const& xml, std::string const& group,
                                         std::optional<std::string> const& tag) -> std::expected<void, std::string> {
        if (refuse)
            return std::unexpected(std::string("the notification centre refused the toast"));
        return desktop(aumid, xml, group, tag);
    });
    platform::Json const alert { { "id", 9 }, { "title", "t" }, { "tag", "t9" } };
    // The shower's error text is the command's answer.
    EXPECT_EQ(notify("tab-1", portal("/"), alert), (platform::Json { { "error", "the notification centre refused the toast" } }));
    refuse = false;
    // The failed attempt still recorded "t9", so this call at the same clock time is a repeat: it
    // answers null and shows nothing.
    EXPECT_EQ(notify("tab-1", portal("/"), alert), nullptr);
    EXPECT_TRUE(sink().shown().empty());
    m_clock->advance(seconds(10));
    // Ten seconds later the tag is admitted again and the toast reaches the sink.
    EXPECT_EQ(notify("tab-1", portal("/"), alert), nullptr);
    EXPECT_EQ(sink().shown().size(), 1u);
}

}  // namespace
}  // namespace quillmont
