// The DevTools bridge on the fake engine: how an answer, a late answer, a lost answer, a browser
// error and a broken answer become the caller's result; what evaluate_script and isolated_world
// make of the protocol's answers; the binding listener's routing to its view.
#include "cdp/devtools.h"
#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <optional>
#include <mutex>
#include <thread>

namespace quillmont::cdp {
namespace {

using platform::DevtoolsDone;
using platform::DevtoolsError;
using platform::DevtoolsFailure;
using platform::Json;
using testing_support::TestApp;

// Each test gets a TestApp with window "main" and child view "tab-1"; each test sets the fake
// engine's DevTools sender or responder to play the page.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_test = TestApp::create();
        ASSERT_TRUE(app().create_window({ .label = "main" }).has_value());
        ASSERT_TRUE(app().build_child_view("main", { .label = "tab-1", .url = "https://example.com/" }).has_value());
    }
    // Running the loop before dropping the App lets any work a test left posted finish while the
    // App still exists.
    void TearDown() override
    {
        app().loop().run_until_idle();
        m_test.app.reset();
    }
    platform::App& app() { return *m_test.app; }
    platform::FakeEngine& engine() { return *m_test.engine; }

    // Blocking calls run off the UI thread, as the program's workers make them.
    template<typename F>
    auto off_ui(F job)
    {
        // std::async with launch::async runs the job on a new thread, and get blocks until it
        // returns, so the DevTools calls inside never run on the UI thread.
        return std::async(std::launch::async, job).get();
    }

    TestApp m_test;
};

TEST_F(Bridge, CallAnswersAndErrors)
{
    // Each row: how the page side answers, the limit, and the result the caller gets.
    struct Case {
        char const* name;
        std::function<void(DevtoolsDone)> page;
        std::uint64_t limit;
        std::expected<Json, DevtoolsError> expected;
    };
    std::vector<std::thread> late;
    // The page side answers through done, either with raw text or with an error. Refused and Gone
    // errors keep their kind and text unchanged. Text that is given is parsed into the Json
    // result.
    std::vector<Case> const cases {
        { "answer", [](DevtoolsDone done) { done(std::string(R"j({"result":{"value":3}})j")); }, 5, Json { { "result", { { "value", 3 } } } } },
        { "browser error", [](DevtoolsDone done) { done(std::unexpected(DevtoolsError { DevtoolsFailure::Refused, "Cannot find context with specified id" })); }, 5,
            std::unexpected(DevtoolsError { DevtoolsFailure::Refused, "Cannot find context with specified id" }) },
        // The engine's kind goes through as it is.
        { "browser gone", [](DevtoolsDone done) { done(std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is gone" })); }, 5,
            std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "the browser is gone" }) },
        // The view went before its page answered: the caller hears at once, not at its limit.
        { "dropped", [](DevtoolsDone) { }, 3600, std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "Runtime.evaluate took too long." }) },
        // An answer after the limit finds no one and is thrown away.
        { "late", [&late](DevtoolsDone done) {
              // The thread keeps its own copy of done and calls it after 50 ms, by which time a
              // limit of 0 has already ended the caller's wait.
              late.emplace_back([done] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  done(std::string("{}"));
              });
          },
            0, std::unexpected(DevtoolsError { DevtoolsFailure::TimedOut, "Runtime.evaluate took too long." }) },
        // A limit past the clock's end waits without a deadline, for an answer from another thread.
        { "no deadline", [&late](DevtoolsDone done) {
              // With the largest limit the caller has no deadline, so it waits until this thread
              // answers after 50 ms.
              late.emplace_back([done] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  done(std::string("[1]"));
              });
          },
            std::numeric_limits<std::uint64_t>::max(), Json::array({ 1 }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender ignores view, method and params and passes done to the row's page function.
        engine().set_devtools_sender([&](std::string const&, std::string const&, Json const&, DevtoolsDone done) { c.page(std::move(done)); });
        auto got = off_ui([&] { return devtools_call(app(), "tab-1", "Runtime.evaluate", Json::object(), c.limit); });
        EXPECT_EQ(got, c.expected);
    }
    // The answer threads are joined before the fixture tears down, so none calls done once the App
    // is gone.
    for (auto& thread : late)
        thread.join();
}

// A cut-off JSON object becomes Malformed, carrying the JSON library's parse_error message.
TEST_F(Bridge, AnswerThatIsNotJsonGivesTheReadersText)
{
    engine().set_devtools_sender([](std::string const&, std::string const&, Json const&, DevtoolsDone done) { done(std::string("{\"result\":")); });
    auto got = off_ui([&] { return devtools_call(app(), "tab-1", "Page.enable", Json::object(), 5); });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, DevtoolsFailure::Malformed);
    EXPECT_TRUE(got.error().text.starts_with("[json.exception.parse_error")) << got.error().text;
}

// The answer is read as any text from outside is: nested without end, it is refused while it is
// read, never built into a value whose copies and destruction would recurse.
TEST_F(Bridge, AnAnswerNestedWithoutEndIsRefusedAsItIsRead)
{
    // 200,000 opening brackets followed by as many closing ones; the reader stops at depth 256 and
    // reports Malformed instead of building the value.
    std::string const deep = std::string(200'000, '[') + std::string(200'000, ']');
    engine().set_devtools_sender([&](std::string const&, std::string const&, Json const&, DevtoolsDone done) { done(deep); });
    auto got = off_ui([&] { return devtools_call(app(), "tab-1", "Runtime.evaluate", Json::object(), 5); });
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, DevtoolsFailure::Malformed);
    EXPECT_EQ(got.error().text, "the value is nested more than 256 deep");
}

// There is no view "tab-9", so the call fails with Gone without waiting out its limit of 60. The
// 30 s bound only catches a wait.
TEST_F(Bridge, ViewWithoutPageAnswersAtOnce)
{
    auto const started = std::chrono::steady_clock::now();
    auto got = off_ui([&] { return devtools_call(app(), "tab-9", "Page.enable", Json::object(), 60); });
    EXPECT_EQ(got, std::unexpected(DevtoolsError { DevtoolsFailure::Gone, "Page.enable took too long." }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// The call is made on the test's own thread, which here is the App's UI thread, and it must end
// the process with a message containing "on the UI thread". The threadsafe death test style
// re-runs the test binary for the check.
TEST_F(Bridge, CallOnTheUiThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)devtools_call(app(), "tab-1", "Page.enable", Json::object(), 5), "on the UI thread");
}

// The result's value is taken as it is; a result with no value, a result that is not an object, or
// no result at all gives null. With exceptionDetails, the error is the first line of
// exception.description, or else of text; if neither is text, it is "The script failed." The
// "\nsecond" row gives "" because only what comes before the first newline is kept.
TEST_F(Bridge, EvaluationResults)
{
    struct Case {
        char const* answer;
        std::expected<Json, std::string> expected;
    };
    std::vector<Case> const cases {
        { R"j({"result":{"type":"number","value":42}})j", Json(42) },
        { R"j({"result":{"type":"object","value":{"a":[1,"x",null]}}})j", Json { { "a", { 1, "x", nullptr } } } },
        { R"j({"result":{"type":"undefined"}})j", Json(nullptr) },
        { R"j({"result":5})j", Json(nullptr) },
        { R"j({})j", Json(nullptr) },
        { R"j([])j", Json(nullptr) },
        { R"j({"result":{"type":"string","value":""}})j", Json("") },
        // A thrown error: its description without the stack lines.
        { R"j({"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: line1\nline2\n    at <anonymous>:1:7"}}})j",
            std::unexpected(std::string("Error: line1")) },
        // A rejected promise with a value that has no description.
        { R"j({"exceptionDetails":{"text":"Uncaught (in promise)","exception":{"type":"number","value":3}}})j",
            std::unexpected(std::string("Uncaught (in promise)")) },
        { R"j({"exceptionDetails":{"text":7,"exception":{"description":9}}})j", std::unexpected(std::string("The script failed.")) },
        { R"j({"exceptionDetails":"odd"})j", std::unexpected(std::string("The script failed.")) },
        { R"j({"exceptionDetails":{"text":"\nsecond"}})j", std::unexpected(std::string("")) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(evaluation_value(Json::parse(c.answer)), c.expected);
    }
}

TEST_F(Bridge, EvaluateSendsItsParametersAndPassesErrorsOn)
{
    Json sent;
    // The responder records the params and answers with the method name as the value, so the
    // result shows which method was sent; context 99 plays a refusal.
    engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        sent = params;
        if (params["contextId"] == 99)
            return std::unexpected(std::string("Cannot find context with specified id"));
        return Json { { "result", { { "value", method } } } };
    });
    auto got = off_ui([&] { return evaluate_script(app(), "tab-1", 12, "1 + 1", true, 5); });
    EXPECT_EQ(got, Json("Runtime.evaluate"));
    EXPECT_EQ(sent, (Json { { "awaitPromise", true }, { "contextId", 12 }, { "expression", "1 + 1" }, { "returnByValue", true }, { "userGesture", true } }));
    // dump fixes the exact text sent; the Json object keeps its keys sorted, so they come out in
    // that order.
    EXPECT_EQ(sent.dump(), R"j({"awaitPromise":true,"contextId":12,"expression":"1 + 1","returnByValue":true,"userGesture":true})j");
    auto failed = off_ui([&] { return evaluate_script(app(), "tab-1", 99, "1", false, 5); });
    // The refusal's text reaches the caller unchanged.
    EXPECT_EQ(failed, std::unexpected(std::string("Cannot find context with specified id")));
}

// read_blob resolves the object id with IO.resolveBlob, then reads handle "blob:" plus the uuid,
// 1024 bytes at a time. It stops at eof, when the sink says stop, or when a read fails, and sends
// IO.close whenever a handle was obtained, but not when resolving failed.
TEST_F(Bridge, BlobStreamDecodesEachPieceInOrderStopsWhenToldAndClosesItsHandle)
{
    struct Case {
        char const* name;
        std::vector<std::expected<Json, std::string>> reads;  // the answers to IO.read, in order
        bool resolves;
        std::size_t wanted;  // pieces the sink takes before it says stop
        std::vector<std::string> pieces;
        // Absent means success; an empty string means a failure whose text is not compared;
        // anything else is the exact error text.
        std::optional<std::string> error;
        std::vector<std::string> calls;
    };
    auto piece = [](char const* data, bool encoded, bool eof) -> std::expected<Json, std::string> {
        return Json { { "data", data }, { "base64Encoded", encoded }, { "eof", eof } };
    };
    std::vector<Case> const cases {
        { "to its end", { piece("AAEC", true, false), piece("/w==", true, false), piece("", true, true) }, true, 9, { std::string("\0\1\2", 3), "\xff", "" }, std::nullopt,
            { "IO.resolveBlob", "IO.read", "IO.read", "IO.read", "IO.close" } },
        { "plain text", { piece("webm", false, true) }, true, 9, { "webm" }, std::nullopt, { "IO.resolveBlob", "IO.read", "IO.close" } },
        { "stopped by the sink", { piece("AAEC", true, false), piece("AAEC", true, false) }, true, 1, { std::string("\0\1\2", 3) }, std::nullopt,
            { "IO.resolveBlob", "IO.read", "IO.close" } },
        { "a read fails", { piece("AAEC", true, false), std::unexpected(std::string("Invalid stream handle")) }, true, 9, { std::string("\0\1\2", 3) },
            "Invalid stream handle", { "IO.resolveBlob", "IO.read", "IO.read", "IO.close" } },
        { "not base64", { piece("%%%", true, false) }, true, 9, {}, "", { "IO.resolveBlob", "IO.read", "IO.close" } },
        { "no handle", {}, false, 9, {}, "No blob", { "IO.resolveBlob" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The responder may run on another thread while the test reads calls, so both sides take
        // the lock.
        std::mutex mutex;
        std::vector<std::string> calls;
        std::size_t next = 0;
        engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
            std::lock_guard lock(mutex);
            calls.push_back(method);
            if (method == "IO.resolveBlob") {
                EXPECT_EQ(params, (Json { { "objectId", "blob-1" } }));
                if (!c.resolves)
                    return std::unexpected(std::string("No blob"));
                return Json { { "uuid", "u-1" } };
            }
            if (method == "IO.read") {
                EXPECT_EQ(params, (Json { { "handle", "blob:u-1" }, { "size", 1024 } }));
                // A read past the scripted answers fails, and it would show up as an extra IO.read
                // in calls.
                return next < c.reads.size() ? c.reads[next++] : std::unexpected(std::string("read past the end"));
            }
            // Every other method is taken as IO.close, which must carry the handle alone.
            EXPECT_EQ(params, (Json { { "handle", "blob:u-1" } }));
            return Json::object();
        });
        std::vector<std::string> pieces;
        auto read = off_ui([&] {
            return read_blob(app(), "tab-1", "blob-1", 1024, [&](std::string_view bytes) {
                pieces.emplace_back(bytes);
                // Returning false tells read_blob to stop once wanted pieces are taken; with 9, no
                // row stops early.
                return pieces.size() < c.wanted;
            }, 5);
        });
        // Runs whatever read_blob left posted to the UI thread before the calls are compared.
        app().loop().run_until_idle();
        EXPECT_EQ(pieces, c.pieces);
        if (c.error && !c.error->empty())
            EXPECT_EQ(read, std::unexpected(*c.error));
        else
            EXPECT_EQ(read.has_value(), !c.error.has_value());
        std::lock_guard lock(mutex);
        EXPECT_EQ(calls, c.calls);
    }
}

// isolated_world takes the main frame id from Page.getFrameTree, then asks for a world with the
// given name in that frame. The answer's executionContextId must be an integer that fits in int64,
// so one past the largest, a fraction, a missing value or text are all refused.
TEST_F(Bridge, IsolatedWorlds)
{
    struct Case {
        char const* name;
        std::expected<Json, std::string> tree;
        std::expected<Json, std::string> world;
        std::expected<std::int64_t, std::string> expected;
    };
    Json const tree = Json::parse(R"j({"frameTree":{"frame":{"id":"F1","url":"https://example.com/"}}})j");
    auto world = [](char const* text) { return std::expected<Json, std::string>(Json::parse(text)); };
    std::vector<Case> const cases {
        { "context", tree, world(R"j({"executionContextId":7})j"), 7 },
        { "largest", tree, world(R"j({"executionContextId":9223372036854775807})j"), std::numeric_limits<std::int64_t>::max() },
        { "negative", tree, world(R"j({"executionContextId":-3})j"), -3 },
        { "above the range", tree, world(R"j({"executionContextId":9223372036854775808})j"), std::unexpected(std::string("The page refused our world.")) },
        { "fraction", tree, world(R"j({"executionContextId":1.5})j"), std::unexpected(std::string("The page refused our world.")) },
        { "missing", tree, world(R"j({})j"), std::unexpected(std::string("The page refused our world.")) },
        { "text", tree, world(R"j({"executionContextId":"7"})j"), std::unexpected(std::string("The page refused our world.")) },
        { "no frame id", Json::parse(R"j({"frameTree":{"frame":{}}})j"), world("{}"), std::unexpected(std::string("The page has no frame.")) },
        { "frame id not text", Json::parse(R"j({"frameTree":{"frame":{"id":5}}})j"), world("{}"), std::unexpected(std::string("The page has no frame.")) },
        { "no tree", Json::object(), world("{}"), std::unexpected(std::string("The page has no frame.")) },
        { "tree fails", std::unexpected(std::string("Target closed")), world("{}"), std::unexpected(std::string("Target closed")) },
        { "world fails", tree, std::unexpected(std::string("No frame for given id found")), std::unexpected(std::string("No frame for given id found")) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Json world_params;
        // Page.getFrameTree gets the row's tree; any other method is taken as the world request,
        // and its params are kept.
        engine().set_devtools_responder([&](std::string const&, std::string const& method, Json const& params) {
            if (method == "Page.getFrameTree")
                return c.tree;
            world_params = params;
            return c.world;
        });
        EXPECT_EQ(off_ui([&] { return isolated_world(app(), "tab-1", "quillmont-reader"); }), c.expected);
        // The world request is only made, and only checked, when the tree yields a main frame id.
        if (c.tree && c.tree->contains("frameTree") && main_frame_id(*c.tree)) {
            EXPECT_EQ(world_params, (Json { { "frameId", "F1" }, { "worldName", "quillmont-reader" } }));
        }
    }
}

// A listener takes only Runtime.bindingCalled events on its own view whose name matches its
// binding, and whose payload is shorter than kMaxBindingCall. It hands each one to the UI thread
// through the App's loop.
TEST_F(Bridge, BindingListenerHandsItsOwnBindingToTheUiThreadForItsView)
{
    ASSERT_TRUE(app().build_child_view("main", { .label = "tab-2", .url = "https://example.org/" }).has_value());
    std::vector<std::pair<std::string, Json>> seen;
    // The handler receives the event's params as text, which is parsed here to compare them whole.
    auto handler = [&](platform::App&, std::string const& view, std::string const& params) {
        EXPECT_TRUE(app().loop().is_ui_thread());
        seen.emplace_back(view, Json::parse(params));
    };
    add_binding_listener(app(), "tab-1", "__quillmontNumbers", handler);
    // No view "tab-gone" exists, and nothing from this listener arrives.
    add_binding_listener(app(), "tab-gone", "__quillmontNumbers", handler);
    // Runs what the two add calls left posted before any event is raised.
    app().loop().run_until_idle();

    Json const call { { "name", "__quillmontNumbers" }, { "payload", "{\"type\":\"hint-seen\"}" }, { "executionContextId", 4 } };
    engine().raise_devtools_event("tab-1", "Runtime.bindingCalled", call);
    engine().raise_devtools_event("tab-2", "Runtime.bindingCalled", call);
    engine().raise_devtools_event("tab-gone", "Runtime.bindingCalled", call);
    // A binding with another name is not this listener's.
    engine().raise_devtools_event("tab-1", "Runtime.bindingCalled", { { "name", "__qm_bridge_1234" }, { "payload", "{}" } });
    // A payload of exactly kMaxBindingCall bytes is dropped.
    engine().raise_devtools_event("tab-1", "Runtime.bindingCalled",
        { { "name", "__quillmontNumbers" }, { "payload", std::string(kMaxBindingCall, 'x') } });
    // Delivery waits for the UI loop, so nothing has arrived yet.
    EXPECT_TRUE(seen.empty()) << "handled before the UI thread ran";
    app().loop().run_until_idle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "tab-1");
    // The handler gets the whole params object, name and context id included, not just the
    // payload.
    EXPECT_EQ(seen[0].second, call);

    // The listener ends with its view.
    app().close_view("tab-1");
    engine().raise_devtools_event("tab-1", "Runtime.bindingCalled", call);
    app().loop().run_until_idle();
    // After close_view, an event on "tab-1" reaches no handler.
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace quillmont::cdp
