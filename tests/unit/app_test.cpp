// The App's ground rules: one value per state type, posted work in order, waiting posts,
// command calls answered once, and the window and view model.
#include "platform/app/app.h"
#include "platform/engine/fake/fake_engine.h"

#include "platform/log.h"
#include "tests/unit/support/bounded_call.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quillmont::platform {
namespace {

struct Counter {
    int value { 0 };
};

namespace nested {
struct Unregistered { };
}  // namespace nested

TEST(ManagedState, OneValuePerTypeSharedByEveryFetch)
{
    ManagedState state;
    state.manage<Counter>().value = 7;
    EXPECT_EQ(state.get<Counter>().value, 7);
    state.get<Counter>().value = 8;
    EXPECT_EQ(state.get<Counter>().value, 8);
    EXPECT_EQ(&state.get<Counter>(), &state.get<Counter>());
}

TEST(ManagedStateDeathTest, MissingTypeEndsTheProcessNamingItsFullName)
{
    ManagedState state;
    // g++ and clang spell the anonymous namespace differently.
    EXPECT_DEATH(state.get<nested::Unregistered>(),
        "quillmont::platform::(\\{anonymous\\}|\\(anonymous namespace\\))::nested::Unregistered");
}

TEST(ManagedStateDeathTest, SecondRegistrationOfATypeIsABrokenRule)
{
    ManagedState state;
    state.manage<Counter>();
    EXPECT_DEATH(state.manage<Counter>(), "registered twice");
}

TEST(EventLoop, RunsPostedWorkInOrderAndTimersWhenDue)
{
    FakeClock fake;
    EventLoop loop(fake);
    std::vector<std::string> ran;
    loop.post_after(Millis(100), [&] { ran.push_back("timer 100"); });
    loop.post_after(Millis(50), [&] { ran.push_back("timer 50"); });
    auto cancelled = loop.post_after(Millis(50), [&] { ran.push_back("cancelled"); });
    loop.cancel(cancelled);
    loop.post([&] { ran.push_back("first"); });
    loop.post([&] {
        ran.push_back("second");
        loop.post([&] { ran.push_back("posted from a task"); });
    });
    loop.run_until_idle();
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second", "posted from a task" }));

    fake.advance(Millis(60));
    loop.run_until_idle();
    fake.advance(Millis(60));
    loop.run_until_idle();
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second", "posted from a task", "timer 50", "timer 100" }));
}

TEST(EventLoop, RunEndsWithTheExitCodeAndRefusesLaterPosts)
{
    SystemClock clock;
    EventLoop loop(clock);
    std::thread poster([&] {
        loop.post([&] { loop.quit(3); });
    });
    EXPECT_EQ(loop.run(), 3);
    poster.join();
    EXPECT_FALSE(loop.post([] { }));
}

TEST(App, WaitingPostAnswersFromTheUiThread)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    std::thread::id ui_thread;
    std::optional<int> answer;
    std::thread worker([&] {
        answer = app.post_and_wait<int>([&] {
            ui_thread = std::this_thread::get_id();
            return 42;
        });
        app.exit(0);
    });
    EXPECT_EQ(app.run(), 0);
    worker.join();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(ui_thread, std::this_thread::get_id());
}

TEST(App, WaitingPostGivesNothingOnceTheLoopHasEnded)
{
    auto test = testing_support::TestApp::create();
    test.app->exit(0);
    std::optional<int> answer;
    std::thread worker([&] { answer = test.app->post_and_wait<int>([] { return 1; }); });
    worker.join();
    EXPECT_FALSE(answer.has_value());
}

// A job posted with post_and_wait captures what its caller owns by reference; once the caller has
// given up waiting and left, the job must not run, or it reads a dead stack frame.
TEST(App, WaitingPostWhoseWaiterGaveUpNeverRuns)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    std::optional<int> answer { 0 };
    std::thread caller([&] {
        std::string const owned = "owned by the caller";
        answer = app.post_and_wait<int>(
            [&owned, ran] {
                *ran = true;
                return static_cast<int>(owned.size());
            },
            Millis(20));
    });
    caller.join();  // gave up: the UI loop was not running
    app.loop().run_until_idle();
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(*ran);
}

// Ending the loop lets a waiter go at once, rather than after its whole limit, so that the App can
// join its threads when it ends.
TEST(App, EndingTheLoopLetsWaitersGo)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    std::atomic<bool> posted { false };
    std::optional<int> answer { 0 };
    std::thread caller([&] {
        posted = true;
        answer = app.post_and_wait<int>([] { return 1; }, Millis(600'000));
    });
    while (!posted)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.exit(0);
    app.loop().discard_pending();
    caller.join();  // would hang for ten minutes if the dropped job kept its waiter
    EXPECT_FALSE(answer.has_value());
}

// A background job may use the App by reference: the App joins it when it ends, and a job that
// waits on the UI thread is let go by the ending loop instead of outliving the App.
TEST(App, EndingAppJoinsItsBackgroundJobs)
{
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        auto test = testing_support::TestApp::create();
        auto& app = *test.app;
        for (int i = 0; i < 3; ++i) {
            app.spawn_background("test job", [&app, finished] {
                auto answer = app.post_and_wait<int>([] { return 1; }, Millis(600'000));
                EXPECT_FALSE(answer.has_value());
                app.state();  // the App is still there
                ++*finished;
            });
        }
    }
    EXPECT_EQ(*finished, 3);
}

TEST(CommandCall, IsAnsweredExactlyOnce)
{
    std::vector<CallAnswer> sent;
    CommandCall call("notify", CallerView { "tab-1", "main", "https://example.com/" }, Json::object(),
        [&](CallAnswer answer) { sent.push_back(std::move(answer)); });
    CommandCall copy = call;  // a task keeps its own copy of the call
    EXPECT_TRUE(call.reply(Json(nullptr)));
    EXPECT_FALSE(copy.reply_error("late"));
    EXPECT_FALSE(call.reply_bytes("late"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AnswerJson>(sent[0]));
    EXPECT_TRUE(copy.answered());
}

TEST(CommandCall, ArgumentReadersGiveTheCallLayersErrors)
{
    auto call_with = [](CallBody body) { return CommandCall("notify", std::nullopt, std::move(body), {}); };
    auto named = call_with(Json { { "id", 5 }, { "title", "Hi" }, { "body", nullptr }, { "big", 1ull << 40 } });
    EXPECT_EQ(named.u32_arg("id").value(), 5u);
    EXPECT_EQ(named.text_arg("title").value(), "Hi");
    EXPECT_EQ(named.optional_text_arg("body").value(), std::nullopt);
    EXPECT_EQ(named.optional_text_arg("tag").value(), std::nullopt);
    EXPECT_EQ(named.text_arg("tag").error(), "command notify missing required key tag");
    EXPECT_EQ(named.text_arg("id").error(), "invalid args `id` for command `notify`: invalid type: number, expected a string");
    EXPECT_FALSE(named.u32_arg("big").has_value());
    EXPECT_FALSE(named.u32_arg("title").has_value());

    auto bytes = call_with(RawBody { "png", { { "x-qm-type", "image/png" } } });
    EXPECT_EQ(bytes.text_arg("title").error(),
        "invalid args `title` for command `notify`: the call carried bytes, not named arguments");
    EXPECT_FALSE(call_with(Json(nullptr)).text_arg("title").has_value());
}

TEST(App, CommandCallsReachTheHandlerOnlyWhenAdmittedAndAreAnsweredOnce)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    auto& engine = *test.engine;
    app.set_command_handler([](App&, CommandCall call) {
        if (call.name() != "echo")
            return false;
        auto caller = call.invoke_caller_view();
        call.reply(Json { { "view", caller->label }, { "window", caller->window }, { "url", caller->url } });
        call.reply(Json("second answer is dropped"));
        return true;
    });
    ASSERT_TRUE(app.create_window({ .label = "main" }).has_value());
    ASSERT_TRUE(app.build_child_view("main", { .label = "tab-1", .url = "https://portal.example/" }).has_value());

    engine.raise_call("tab-1", "echo", Json::object());
    engine.raise_call("tab-1", "missing", Json::object());
    engine.raise_call("tab-1", "refused", Json::object());
    engine.raise_call("tab-1", "echo", Json::object(), "https://other.example/frame", /*main_frame=*/false);
    engine.raise_call("no-such-view", "echo", Json::object());
    app.loop().run_until_idle();

    auto answers = engine.answers();
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(Json(std::get<AnswerJson>(answers[0].answer)),
        (Json { { "view", "tab-1" }, { "window", "main" }, { "url", "https://portal.example/" } }));
    EXPECT_EQ(std::get<CallError>(answers[1].answer).text, "command missing not found");
    EXPECT_EQ(std::get<CallError>(answers[2].answer).text, "command refused not allowed");
    EXPECT_EQ(std::get<CallError>(answers[3].answer).text, "command echo not allowed");
    EXPECT_EQ(std::get<CallError>(answers[4].answer).text, "could not find the web view that sent the call");
}

TEST(App, ViewsFollowTheirWindowsVisibility)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    auto& engine = *test.engine;
    ASSERT_TRUE(app.create_window({ .label = "main", .visible = false }).has_value());
    ASSERT_TRUE(app.build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 1360, 42 } }).has_value());
    ASSERT_TRUE(app.build_child_view("main", { .label = "tab-1", .url = "https://portal.example/", .visible = false }).has_value());
    EXPECT_FALSE(app.build_child_view("main", { .label = "bar" }).has_value());
    EXPECT_FALSE(app.build_child_view("nowhere", { .label = "x" }).has_value());

    EXPECT_EQ(app.view_url("bar"), "http://quillmont.localhost/bar.html");
    EXPECT_FALSE(engine.view("bar")->visible);
    app.show_window("main");
    EXPECT_TRUE(engine.view("bar")->visible);
    EXPECT_FALSE(engine.view("tab-1")->visible);
    app.show_view("tab-1");
    EXPECT_TRUE(engine.view("tab-1")->visible);
    app.set_window_minimised("main", true);
    EXPECT_FALSE(engine.view("bar")->visible);
    app.set_window_minimised("main", false);
    app.set_view_bounds("tab-1", { 0, 42, 1360, 838 });
    EXPECT_EQ(engine.view("tab-1")->bounds, (Rect { 0, 42, 1360, 838 }));
    EXPECT_EQ(app.window_by_label("main")->views, (std::vector<std::string> { "bar", "tab-1" }));
    app.raise_view("bar");
    EXPECT_EQ(app.window_by_label("main")->views, (std::vector<std::string> { "tab-1", "bar" }));

    app.close_view("tab-1");
    EXPECT_FALSE(app.view_by_label("tab-1"));
    EXPECT_FALSE(engine.view("tab-1"));
}

// A page that crashes its renderer comes back, but not for ever: one that crashes again soon after
// each reload is left down after a few, whether it crashes at once or minutes after each load, or
// it would take the browser's memory and the person's tab with it. A page that stays up a good while has its reloads
// back. Down, it can still be closed or sent elsewhere.
TEST(App, ACrashedPageIsReloadedUnlessItKeepsCrashingSoonAfterItsReloads)
{
    auto clock = std::make_shared<FakeClock>();
    auto test = testing_support::TestApp::create(clock);
    auto& app = *test.app;
    auto& engine = *test.engine;
    ASSERT_TRUE(app.create_window({ .label = "main" }).has_value());
    for (auto const* label : { "tab-1", "tab-2", "tab-3" })
        ASSERT_TRUE(app.build_child_view("main", { .label = label, .url = std::string("https://") + label + ".example/" }).has_value());
    auto const crash = [&](std::string const& label) {
        engine.host().view_crashed(label);
        app.loop().run_until_idle();
        return engine.view(label)->reloads;
    };
    struct Step {
        char const* what;
        Millis wait;
        char const* view;
        int reloads;  // of that view, after its crash
    };
    Millis const a_while_short = kCrashSettleTime - Millis(1'000);
    std::vector<Step> const steps {
        { "an ordinary crash is reloaded", Millis(0), "tab-1", 1 },
        { "one 20 s after that reload", Millis(20'000), "tab-1", 2 },
        { "another 20 s on", Millis(20'000), "tab-1", 3 },
        { "a fourth 20 s after its reload: left down", Millis(20'000), "tab-1", 3 },
        { "a minute after the first reload, still down", Millis(20'000), "tab-1", 3 },
        { "150 s on, still down", Millis(70'000), "tab-1", 3 },
        { "another view has its own count", Millis(0), "tab-2", 1 },
        { "crashing just short of a good while after each reload", Millis(0), "tab-3", 1 },
        { "second", a_while_short, "tab-3", 2 },
        { "third", a_while_short, "tab-3", 3 },
        { "fourth: left down", a_while_short, "tab-3", 3 },
        { "up a good while since its reload, it has its reloads back", kCrashSettleTime, "tab-2", 2 },
        { "a second soon after", Millis(5'000), "tab-2", 3 },
        { "a third soon after", Millis(5'000), "tab-2", 4 },
        { "a fourth soon after: left down", Millis(5'000), "tab-2", 4 },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(std::string(step.view) + ": " + step.what);
        clock->advance(step.wait);
        EXPECT_EQ(crash(step.view), step.reloads);
    }
    // Down, it still goes where the person sends it, and closes.
    app.navigate_view("tab-1", "https://elsewhere.example/");
    EXPECT_EQ(engine.view("tab-1")->url, "https://elsewhere.example/");
    app.close_view("tab-1");
    EXPECT_FALSE(engine.view("tab-1"));
}

TEST(App, CloseRequestClosesUnlessTheHandlerKeepsTheWindow)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    bool keep = true;
    std::vector<WindowEventKind> seen;
    app.set_window_event_handler([&](App&, WindowEvent& event) {
        seen.push_back(event.kind);
        if (event.kind == WindowEventKind::CloseRequested && keep)
            event.close_prevented = true;
    });
    ASSERT_TRUE(app.create_window({ .label = "main" }).has_value());
    app.raise_window_event({ .window = "main", .kind = WindowEventKind::CloseRequested });
    app.loop().run_until_idle();
    EXPECT_TRUE(app.window_by_label("main"));
    keep = false;
    app.raise_window_event({ .window = "main", .kind = WindowEventKind::CloseRequested });
    app.loop().run_until_idle();
    EXPECT_FALSE(app.window_by_label("main"));
    EXPECT_EQ(seen.back(), WindowEventKind::Destroyed);
}

TEST(ThreadsDeathTest, UiOperationsFromAnotherThreadAreABrokenRule)
{
    // The App has worker threads already: a forked child without them can hang, so the death
    // runs in a fresh copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto test = testing_support::TestApp::create();
    EXPECT_DEATH(
        {
            std::thread other([&] { (void)test.app->create_window({ .label = "main" }); });
            other.join();
        },
        "create_window called outside the UI thread");
}

TEST(Threads, ChannelOfCapacityOneCarriesOneValueAndTimesOut)
{
    BoundedChannel<std::string> channel;
    EXPECT_FALSE(channel.recv_for(Millis(1)).has_value());
    std::thread sender([&] { channel.blocking_send("done"); });
    EXPECT_EQ(channel.recv_for(Millis(5000)), "done");
    sender.join();
    channel.close();
    EXPECT_FALSE(channel.recv().has_value());
}

TEST(Threads, AJobThatThrowsEndsAtItsThreadsEdgeWithALogLine)
{
    test::ScratchDir folder;
    auto const log_path = folder.path() / "quillmont.log";
    LogFile log_file(log_path);
    auto made = testing_support::TestApp::create();
    auto& app = *made.app;
    // A job's channel is closed when the job is dropped: that is how its waiter learns it ended
    // without a value, as the commands' waits do.
    using Start = std::function<void(std::function<void()>)>;
    struct Case {
        char const* name;
        Start start;
    };
    Case const cases[] = {
        { "a thread of its own", [](std::function<void()> job) { spawn_thread("thrower", std::move(job)); } },
        { "a background job of the App", [&app](std::function<void()> job) { app.spawn_background("thrower", std::move(job)); } },
        { "a command task", [&app](std::function<void()> job) { app.spawn_command_future(std::move(job)); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = std::make_shared<BoundedChannel<int>>();
        struct CloseAtEnd {
            std::shared_ptr<BoundedChannel<int>> channel;
            ~CloseAtEnd() { channel->close(); }
        };
        auto closer = std::make_shared<CloseAtEnd>(channel);
        c.start([closer, name = std::string(c.name)]() -> void { throw std::runtime_error("no such folder (" + name + ")"); });
        closer.reset();
        EXPECT_FALSE(channel->recv_for(Millis(10'000)).has_value());
        EXPECT_TRUE(channel->closed());
        // The program goes on: the same way runs the next job.
        auto next = std::make_shared<BoundedChannel<int>>();
        c.start([next] { next->blocking_send(7); });
        EXPECT_EQ(next->recv_for(Millis(10'000)), 7);
        EXPECT_NE(test::read_bytes(log_path).find("stopped part way: no such folder (" + std::string(c.name) + ")"), std::string::npos);
    }
}

TEST(Threads, ATaskIsDroppedAfterItsRunnerLetsGoOfItsLock)
{
    // A task's captures may post more work as they are destroyed (a call answered on its way out,
    // a channel closed): the loop and the pool drop each task outside their own lock.
    auto made = testing_support::TestApp::create();
    auto& app = *made.app;
    auto later = std::make_shared<std::atomic<int>>(0);
    struct PostsWhenDropped {
        std::function<void()> post;
        ~PostsWhenDropped() { post(); }
    };
    auto on_loop = std::make_shared<PostsWhenDropped>([&app, later] { app.loop().post([later] { ++*later; }); });
    app.loop().post([on_loop] { });
    on_loop.reset();
    testing_support::call_or_stop([&app] { app.loop().run_until_idle(); }, {}, std::chrono::seconds(10), "the UI loop's run");
    EXPECT_EQ(*later, 1);

    auto in_pool = std::make_shared<PostsWhenDropped>([&app, later] { app.spawn_command_future([later] { ++*later; }); });
    app.spawn_command_future([in_pool] { });
    in_pool.reset();
    testing_support::call_or_stop([&app, later] {
        while (*later < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        app.workers().wait_idle();
    }, {}, std::chrono::seconds(10), "the worker pool");
    EXPECT_EQ(*later, 2);
}

TEST(Threads, StackSizeOfAThreadStartedWithOne)
{
    std::size_t seen = 0;
    run_on_thread_with_stack(8 * 1024 * 1024, [&] { seen = current_thread_stack_size(); });
    EXPECT_EQ(seen, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace quillmont::platform
