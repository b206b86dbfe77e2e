// The command bridge end to end on the fake engine: the access rules, dispatch, the caller
// checks and the bodies of `attention` and `start_path`.
#include "alerts/alerts.h"
#include "main/access_rules.h"
#include "main/context.h"
#include "kit/install.h"
#include "kit/kit.h"
#include "main/dispatch.h"
#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"
#include "shared/job_texts.h"
#include "shared/web_view_policies.h"
#include "shared/window_names.h"
#include "signin/slot.h"
#include "tabs/side_hookup.h"
#include "tabs/start_path.h"
#include "tabs/tabs.h"

#include "build_settings.h"

#include "tools/tools.h"
#include "numbers/numbers.h"

#include "tests/unit/support/tab_strip_states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace quillmont;
using platform::Json;

std::string const kPortal = std::string("https://") + build::kPortalHost;
std::string const kInternal = std::string("http://") + build::kInternalHost;

constexpr char kNotAllowed[] = "not allowed";
// How long a command's blocking work may take to answer before the test gives up on it.
constexpr auto kBlockingWork = std::chrono::seconds(120);
constexpr char kPortalOnly[] = "only the Quillmont Portal may do this";
constexpr char kSidebarOnly[] = "only the Quillmont sidebar may do this";
constexpr char kFileGone[] = "That file is gone. Take it again.";
// A loopback ticket: {"port":N,"state":"<48 hex digits>"}, written compactly.
constexpr char kTicket[] = "ticket";
// Answered by the command's own job, whatever the machine's Python makes of it.
constexpr char kKitJob[] = "kit job";

bool is_ticket(std::string const& answer)
{
    if (!answer.starts_with("= {\"port\":"))
        return false;
    auto const value = Json::parse(answer.substr(2), nullptr, false);
    if (value.is_discarded() || value.size() != 2 || !value["port"].is_number_unsigned() || !value["state"].is_string())
        return false;
    auto const state = value["state"].get<std::string>();
    return state.size() == 48 && state.find_first_not_of("0123456789abcdef") == std::string::npos
        && answer == "= {\"port\":" + std::to_string(value["port"].get<unsigned>()) + ",\"state\":\"" + state + "\"}";
}

// A call's answer as one text: "= <json>" for a value, "bytes" for bytes, else the error text.
std::string answer_text(platform::CallAnswer const& answer)
{
    if (auto const* value = std::get_if<platform::AnswerJson>(&answer))
        return "= " + value->dump();
    if (std::holds_alternative<platform::CallBytes>(answer))
        return "bytes";
    return std::get<platform::CallError>(answer).text;
}

// The main window with its views, the drop-downs and the capture window, each view on the page
// it normally shows.
class CommandBridge : public ::testing::Test {
protected:
    struct Caller {
        char const* kind;
        std::string view;
        std::string window;
        std::string url;
    };

    CommandBridge()
    {
        auto engine = std::make_unique<platform::FakeEngine>();
        m_engine = engine.get();
        platform::EngineOptions options;
        options.internal_host = build::kInternalHost;
        m_app = std::make_unique<platform::App>(generate_context(platform::AssetTable({})), std::move(engine), std::move(options));
        // Every module as the program wires them: the commands reach what they reach there.
        manage_modules(*m_app);
        // The kit's downloads go to a closed port on loopback, never out.
        m_app->state_of<kit::Kit>().routing.connect_to = { std::string(build::kDownloadHost) + ":443:127.0.0.1:9" };
        m_app->set_command_handler([](platform::App& app, platform::CommandCall call) { return dispatch_command(app, std::move(call)); });
        EXPECT_TRUE(m_app->start().has_value());
        for (auto const* label : { shared::kMainWindow, shared::kMenuWindow, shared::kToolsWindow, shared::kCaptureWindow }) {
            platform::WindowOptions window;
            window.label = label;
            window.visible = false;
            EXPECT_TRUE(m_app->create_window(window).has_value());
        }
        for (auto const& caller : callers()) {
            platform::ChildViewOptions view;
            view.label = caller.view;
            view.url = caller.url;
            EXPECT_TRUE(m_app->build_child_view(caller.window, view).has_value());
        }
        m_app->loop().run_until_idle();
    }

    ~CommandBridge() override
    {
        m_app->state_of<signin::Slot>().generation += 1;
        m_app->workers().wait_idle();
        m_app->loop().run_until_idle();
    }

    static std::vector<Caller> const& callers()
    {
        static std::vector<Caller> const list {
            { "portal tab", "tab-1", "main", kPortal + "/crm" },
            { "web-site tab", "tab-2", "main", "https://example.com/crm" },
            { "tab on the opening page", "tab-3", "main", kInternal + "/index.html" },
            { "side", "side", "main", kPortal + "/ext/panel" },
            { "bar", "bar", "main", kInternal + "/bar.html" },
            { "nav", "nav", "main", kInternal + "/nav.html" },
            { "menu", "menu", "menu", kInternal + "/menu.html" },
            { "tools", "tools", "tools", kInternal + "/tools.html" },
            { "capture", "capture", "capture", kInternal + "/capture.html" },
        };
        return list;
    }

    // Raises a call from `view` as the page at `frame_url` sends it and answers its answer.
    std::string call(std::string const& view, std::string const& name, platform::CallBody body, std::string frame_url = {}, bool main_frame = true)
    {
        auto const id = m_engine->raise_call(view, name, std::move(body), std::move(frame_url), main_frame);
        m_app->loop().run_until_idle();
        m_app->workers().wait_idle();
        // A command with blocking work is answered from the work's own thread, which may use the
        // UI thread: keep the loop turning until the answer comes. The kit's status starts Python,
        // which on a loaded machine takes seconds.
        auto const deadline = std::chrono::steady_clock::now() + kBlockingWork;
        for (;;) {
            m_app->loop().run_until_idle();
            for (auto const& answer : m_engine->answers())
                if (answer.call_id == id)
                    return answer_text(answer.answer);
            if (std::chrono::steady_clock::now() >= deadline)
                return "(no answer)";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    platform::FakeEngine* m_engine { nullptr };
    std::unique_ptr<platform::App> m_app;
};

struct CommandRow {
    char const* command;
    platform::CallBody body;
    // One outcome per caller of CommandBridge::callers(), in order: kNotAllowed, a refusal text,
    // a command's own error, or "= <json>" for an answer.
    std::vector<std::string> outcomes;
};

TEST_F(CommandBridge, EveryCommandFromEveryKindOfCaller)
{
    std::string const A = kNotAllowed, P = kPortalOnly, S = kSidebarOnly, G = kFileGone, K = kTicket;
    std::string const W = "unknown window action", Q = "not a Quillmont page";
    std::string const T = "only the Quillmont title bar may do this", C = "only the Quillmont capture window may do this";
    std::string const root = "= \"" + kPortal + "/\"";
    // Nothing was taken yet.
    std::string const R = R"(= {"mode":"","pieces":0,"page":"","cut":false})";
    std::string const X = "PNG header: ";
    std::string const J = kKitJob;
    std::string const D = "invalid args `details` for command `kit_connect`: expected an object with the texts key, keyId, companyId and workspace";
    platform::RawBody picture { "\x89PNG", { { "x-qm-action", "copy" }, { "x-qm-type", "image/png" } } };
    std::vector<CommandRow> const rows {
        //                                                         portal  site  opening side bar  nav  menu tools capture
        { "attention", Json { { "kind", "clear" } },               { "= null", A, A, P, A, A, A, A, A } },
        // Actions whose answer needs no tab: the window op is refused by the command itself.
        { "bar", Json { { "action", { { "kind", "window" }, { "op", "fullscreen" } } } }, { A, A, A, A, W, W, W, W, A } },
        { "capture", Json { { "action", { { "kind", "info" } } } }, { A, A, A, A, A, A, A, A, R } },
        // Four bytes that only start like a PNG: the copy fails when it decodes them.
        { "capture_out", picture,                                  { A, A, A, A, A, A, A, A, X } },
        { "capture_piece", Json { { "index", 0u } },                { A, A, A, A, A, A, A, A, "no such piece" } },
        { "capture_result", Json { { "ok", true }, { "kind", "image" } }, { "= null", A, A, "= null", A, A, A, A, A } },
        { "capture_take", Json { { "id", "c1" } },                 { G, A, A, G, A, A, A, A, A } },
        // The arguments are read before the caller is judged.
        { "kit_connect", Json { { "details", Json::object() } },   { D, A, A, D, A, A, A, A, A } },
        { "kit_install", Json::object(),                           { J, A, A, P, A, A, A, A, A } },
        { "kit_install_python", Json::object(),                    { J, A, A, P, A, A, A, A, A } },
        { "kit_remove", Json::object(),                            { "= {\"keyId\":null,\"companyId\":null}", A, A, P, A, A, A, A, A } },
        { "kit_status", Json::object(),                            { J, A, A, P, A, A, A, A, A } },
        { "notify", Json { { "id", 1u }, { "title", "Call" } },     { "= null", A, A, P, A, A, A, A, A } },
        { "panel", Json { { "message", { { "type", "ready" } } } }, { S, A, A, "= null", A, A, A, A, A } },
        { "return_listen", Json::object(),                         { K, A, A, P, A, A, A, A, A } },
        { "sign_in_listen", Json::object(),                        { K, A, A, P, A, A, A, A, A } },
        // Any built-in page held by `main` may ask; only the opening page does in practice.
        { "start_path", Json::object(),                            { A, A, root, A, root, root, A, A, A } },
        { "tab", Json { { "action", { { "kind", "open" }, { "path", "//evil" } } } }, { Q, A, A, P, A, A, A, A, A } },
        // Names the rules do not know, the framework's and plugins' own included.
        { "Notify", Json::object(),                                { A, A, A, A, A, A, A, A, A } },
        { "notifyx", Json::object(),                               { A, A, A, A, A, A, A, A, A } },
        { "plugin:opener|open_url", Json::object(),                { A, A, A, A, A, A, A, A, A } },
    };
    auto const& kinds = callers();
    for (auto const& row : rows) {
        ASSERT_EQ(row.outcomes.size(), kinds.size()) << row.command;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            SCOPED_TRACE(std::string(row.command) + " from " + kinds[i].kind);
            auto const expected = row.outcomes[i] == A ? platform::command_not_allowed_text(row.command) : row.outcomes[i];
            auto const answer = call(kinds[i].view, row.command, row.body);
            if (expected == K)
                EXPECT_TRUE(is_ticket(answer)) << answer;
            else if (expected == X)
                EXPECT_TRUE(answer.starts_with(X)) << answer;
            else if (expected == J)
                EXPECT_TRUE(answer.starts_with("= {") || answer == kit::kNoPythonText || answer == kit::kPythonNotInstalled
                            || answer == kit::kUnreachableText)
                    << answer;
            else
                EXPECT_EQ(answer, expected);
        }
        SCOPED_TRACE(std::string(row.command) + " from a view the App does not know");
        EXPECT_EQ(call("tab-99", row.command, row.body, kPortal + "/"), "could not find the web view that sent the call");
    }
}

// The caller is the frame that sent the call, as it was when it sent it.
TEST_F(CommandBridge, JudgesTheSendingFrame)
{
    struct Case {
        char const* what;
        std::string view;
        std::string frame_url;
        bool main_frame;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "portal page", "tab-1", kPortal + "/crm", true, "= null" },
        { "a portal iframe inside a portal page", "tab-1", kPortal + "/embed", false, platform::command_not_allowed_text("attention") },
        { "a foreign iframe inside a portal page", "tab-1", "https://example.com/", false, platform::command_not_allowed_text("attention") },
        { "a portal tab that had left the portal when it called", "tab-1", "https://example.com/", true, platform::command_not_allowed_text("attention") },
        { "a site imitating the portal's path", "tab-2", "https://example.com/crm", true, platform::command_not_allowed_text("attention") },
        { "the portal on another port", "tab-1", kPortal + ":8443/crm", true, platform::command_not_allowed_text("attention") },
        { "the portal over http", "tab-1", "http://" + std::string(build::kPortalHost) + "/crm", true, platform::command_not_allowed_text("attention") },
        { "the portal on its default port written out", "tab-1", kPortal + ":443/crm", true, "= null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(call(c.view, "attention", Json { { "kind", "clear" } }, c.frame_url, c.main_frame), c.expected);
    }
}

TEST_F(CommandBridge, ArgumentErrorsComeBeforeCallerChecks)
{
    struct Case {
        std::string view;
        std::string command;
        platform::CallBody body;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "tab-1", "attention", Json::object(), "command attention missing required key kind" },
        { "side", "attention", Json::object(), "command attention missing required key kind" },
        { "side", "attention", Json { { "kind", 3 } }, "invalid args `kind` for command `attention`: invalid type: number, expected a string" },
        { "side", "notify", Json { { "id", -1 }, { "title", "t" } }, "invalid args `id` for command `notify`: invalid value: integer `-1`, expected an unsigned integer" },
        { "side", "notify", Json { { "id", 1u } }, "command notify missing required key title" },
        { "tab-1", "panel", Json::object(), "command panel missing required key message" },
        // Task commands answer their argument errors from the task.
        { "side", "tab", Json::object(), "command tab missing required key action" },
        { "tab-1", "capture_result", Json { { "ok", "yes" } }, "invalid args `ok` for command `capture_result`: invalid type: string, expected a boolean" },
        { "tab-1", "kit_connect", platform::RawBody { "x", {} }, "invalid args `details` for command `kit_connect`: the call carried bytes, not named arguments" },
        { "capture", "capture_piece", Json { { "index", "0" } }, "invalid args `index` for command `capture_piece`: invalid type: string, expected an unsigned integer" },
        { "capture", "capture_out", Json::object(), "no picture" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.view);
        EXPECT_EQ(call(c.view, c.command, c.body), c.expected);
    }
}

TEST_F(CommandBridge, AttentionKinds)
{
    EXPECT_EQ(call("tab-1", "attention", Json { { "kind", "Clear" } }), "unknown kind");
    EXPECT_EQ(m_app->window_by_label("main")->attention, platform::AttentionKind::None);
    EXPECT_FALSE(m_app->window_by_label("main")->visible);

    m_app->set_window_minimised("main", true);
    EXPECT_EQ(call("tab-1", "attention", Json { { "kind", "incoming_call" } }), "= null");
    auto main = *m_app->window_by_label("main");
    EXPECT_EQ(main.attention, platform::AttentionKind::Critical);
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimised);
    EXPECT_TRUE(main.focused);

    EXPECT_EQ(call("tab-1", "attention", Json { { "kind", "clear" } }), "= null");
    EXPECT_EQ(m_app->window_by_label("main")->attention, platform::AttentionKind::None);
}

TEST_F(CommandBridge, StartPathAnswersTheRememberedTarget)
{
    struct Case {
        char const* what;
        std::optional<std::string> target;
        std::string expected;
    };
    std::vector<Case> const cases {
        { "no entry", std::nullopt, "= \"" + kPortal + "/\"" },
        { "a portal path", "/crm", "= \"" + kPortal + "/crm\"" },
        { "a web address", "https://example.com/a", "= \"https://example.com/a\"" },
        { "neither", "ftp://example.com/", "= \"" + kPortal + "/\"" },
        { "a path that escapes the portal", "//example.com/", "= \"" + kPortal + "/\"" },
    };
    auto& start_paths = m_app->state_of<StartPath>();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.target)
            remember_start_path(start_paths, "tab-3", *c.target);
        else
            forget_start_path(start_paths, "tab-3");
        // Asking twice answers the same: the entry stays for a later reload.
        EXPECT_EQ(call("tab-3", "start_path", Json::object()), c.expected);
        EXPECT_EQ(call("tab-3", "start_path", Json::object()), c.expected);
    }
}

// Straight into dispatch_command, as the App hands it an admitted call.
TEST_F(CommandBridge, DispatchHandlesExactlyTheProgramsNames)
{
    struct Case {
        std::string name;
        bool handled;
    };
    std::vector<Case> cases;
    for (auto const* name : { "bar", "tab", "panel", "notify", "capture", "attention", "start_path", "kit_status", "kit_remove",
             "kit_install", "kit_connect", "capture_out", "capture_take", "return_listen", "capture_piece", "sign_in_listen",
             "capture_result", "kit_install_python" })
        cases.push_back({ name, true });
    for (auto const& name : { std::string(), std::string("ba"), std::string("Bar"), std::string("bar\0", 4), std::string("note"),
             std::string("Notify"), std::string("notify "), std::string("notifyx"), std::string("notifyme"),
             std::string("start-path"), std::string("capture_results"), std::string("sign_in_listener"),
             std::string("kit_install_pytho"), std::string("kit_install_Python"), std::string("kit_install_pythons") })
        cases.push_back({ name, false });

    platform::CallerView const caller { "tab-1", "main", kPortal + "/" };
    for (auto const& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        std::vector<std::string> answers;
        std::mutex answers_mutex;
        platform::CommandCall call(c.name, caller, Json::object(), [&](platform::CallAnswer answer) {
            std::lock_guard lock(answers_mutex);
            answers.push_back(answer_text(answer));
        });
        auto const watcher = call;  // shares the answer channel
        EXPECT_EQ(dispatch_command(*m_app, std::move(call)), c.handled);
        m_app->workers().wait_idle();
        m_app->loop().run_until_idle();
        // Blocking work answers from its own thread, after the command task has ended. The call
        // counts as answered a moment before its answer reaches this test's function, so the wait
        // is for the answer itself: one that came later would land in a case already gone.
        auto const answer_seen = [&] {
            std::lock_guard lock(answers_mutex);
            return !answers.empty();
        };
        auto const deadline = std::chrono::steady_clock::now() + kBlockingWork;
        while (c.handled && !answer_seen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            m_app->loop().run_until_idle();
        }
        // A handled call is answered by its body; an unhandled one is left to the call layer.
        EXPECT_EQ(watcher.answered(), c.handled);
        std::lock_guard lock(answers_mutex);
        EXPECT_EQ(answers.size(), c.handled ? 1u : 0u);
    }
}

// Bodies for the throwing-body table: each is a plain function, as the command list holds.
void throws_an_error(platform::App&, platform::CommandCall, platform::CallerView const&)
{
    throw std::runtime_error("the body's own fault");
}

void throws_no_known_type(platform::App&, platform::CommandCall, platform::CallerView const&)
{
    throw 7;
}

void answers_then_throws(platform::App&, platform::CommandCall call, platform::CallerView const&)
{
    call.reply(Json("done"));
    throw std::runtime_error("after the answer");
}

// Hands the call on and returns before it is answered, as the blocking jobs do.
void hands_the_call_on(platform::App& app, platform::CommandCall call, platform::CallerView const&)
{
    app.spawn_command_future([call = std::move(call)]() mutable { call.reply(Json("later")); });
}

// A body that throws still settles the page's promise: once, with the lost-job text, and never
// over an answer the body gave or will give.
TEST_F(CommandBridge, ABodyThatThrowsHasItsCallAnsweredOnce)
{
    struct Case {
        char const* name;
        CommandBody body;
        char const* expected;
    };
    std::vector<Case> const cases {
        { "throws an error", throws_an_error, shared::kStoppedPartWayText },
        { "throws no known type", throws_no_known_type, shared::kStoppedPartWayText },
        { "answers, then throws", answers_then_throws, "= \"done\"" },
        { "hands the call on", hands_the_call_on, "= \"later\"" },
    };
    platform::CallerView const caller { "tab-1", "main", kPortal + "/" };
    for (auto const run_on : { RunOn::UiThread, RunOn::Task }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (run_on == RunOn::Task ? " on a task" : " on the UI thread"));
            std::vector<std::string> answers;
            std::mutex answers_mutex;
            platform::CommandCall call("test_command", caller, Json::object(), [&](platform::CallAnswer answer) {
                std::lock_guard lock(answers_mutex);
                answers.push_back(answer_text(answer));
            });
            run_command(*m_app, Command { "test_command", run_on, c.body }, std::move(call));
            m_app->workers().wait_idle();
            m_app->loop().run_until_idle();
            std::lock_guard lock(answers_mutex);
            EXPECT_EQ(answers, std::vector<std::string> { c.expected });
        }
    }
}

}  // namespace
