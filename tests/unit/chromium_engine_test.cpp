// The Chromium engine's own handlers on a played browser (support/fake_browser.h): what they do
// with events that a real browser sends only now and then, or never on purpose.
#include "tests/unit/support/fake_browser.h"

#include "platform/engine/chromium/call_payload.h"
#include "platform/engine/chromium/cdp_connection.h"

#include <gtest/gtest.h>

namespace quillmont::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kInternalHost[] = "quillmont.localhost";

// A played browser with one view "v" (target T1, session S1) set up.
class PlayedEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(browser.engine);
        platform::EngineOptions options;
        options.internal_host = kInternalHost;
        auto started = browser.engine->start(host, options);
        ASSERT_TRUE(started) << started.error();
        auto made = browser.engine->create_view({ .label = "v" });
        ASSERT_TRUE(made) << made.error();
        ASSERT_TRUE(browser.round_trip("v"));
    }

    void context_created(int id, std::optional<std::string> unique_id, std::string const& session = "S1", std::string const& frame = "T1")
    {
        Json context = { { "id", id }, { "auxData", { { "frameId", frame }, { "isDefault", true } } } };
        if (unique_id)
            context["uniqueId"] = *unique_id;
        browser.event("Runtime.executionContextCreated", { { "context", context } }, session);
    }

    // Page.windowOpen with a gesture; the host allows every pop-up.
    void window_open(std::string const& url)
    {
        browser.event("Page.windowOpen", { { "url", url }, { "windowName", "" }, { "windowFeatures", Json::array() }, { "userGesture", true } }, "S1");
        ASSERT_TRUE(browser.settle("v"));
    }
    std::size_t popups_asked() const { return browser.commands("Target.createTarget").size() - 1; }

    // The method the engine answered a paused request with, once the view and its pop-up settled.
    std::string answer_to(std::string const& request)
    {
        EXPECT_TRUE(browser.settle("v"));
        EXPECT_TRUE(browser.settle("popup-1"));
        std::string answered;
        for (auto const& command : browser.commands())
            if (command["params"].value("requestId", "") == request)
                answered = command.value("method", "");
        return answered;
    }

    FakeBrowser browser;
    RecordingHost host;
};

// A context's number names no document for sure: every renderer counts from the start. An answer
// goes by the context's unique id, and a call from a context without one is not taken.
TEST_F(PlayedEngine, ACallIsTakenOnlyFromAContextTheBrowserNamedUniquely)
{
    struct Case {
        char const* what;
        std::optional<std::string> unique_id;
        bool taken;
    };
    int context = 0;
    for (auto const& c : { Case { "a unique id", "U-1", true }, Case { "none given", std::nullopt, false }, Case { "an empty one", "", false } }) {
        SCOPED_TRACE(c.what);
        ++context;
        auto const before = host.taken_calls().size();
        context_created(context, c.unique_id);
        browser.event("Runtime.bindingCalled",
            { { "name", browser.binding() }, { "payload", R"({"i":1,"n":"echo","a":{}})" }, { "executionContextId", context } }, "S1");
        ASSERT_TRUE(browser.settle("v"));
        auto const calls = host.taken_calls();
        ASSERT_EQ(calls.size() - before, c.taken ? 1u : 0u);
        if (!c.taken)
            continue;
        browser.engine->answer_call("v", calls.back().call_id, Json("answered"));
        ASSERT_TRUE(browser.settle("v"));
        auto const answers = browser.commands("Runtime.evaluate");
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back()["params"].value("uniqueContextId", ""), *c.unique_id);
        EXPECT_FALSE(answers.back()["params"].contains("contextId"));
    }
}

// The browser's message for a call from context 1 of S1, `payload` written as it is (escaped).
std::string binding_message(std::string const& binding, std::string const& payload)
{
    return R"({"method":"Runtime.bindingCalled","params":{"name":")" + binding + R"(","payload":")" + payload
        + R"(","executionContextId":1},"sessionId":"S1"})";
}

std::string repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// What the page was told last: the expression of the last answer.
std::string last_answer(FakeBrowser const& browser)
{
    auto const answers = browser.commands("Runtime.evaluate");
    return answers.empty() ? std::string {} : answers.back()["params"].value("expression", "");
}

// A call too large for any command is skipped unread; its first and last bytes still name its
// caller, whose promise settles with the reason.
TEST_F(PlayedEngine, ACallOverTheLimitIsAnsweredFromItsEnds)
{
    context_created(1, "U-1");
    browser.write(binding_message(browser.binding(), R"({\"i\":7,\"n\":\"echo\",\"h\":{}}\n)" + std::string(platform::cdp::kMaxCallMessageBytes, 'A')));
    ASSERT_TRUE(browser.settle("v"));
    EXPECT_TRUE(host.taken_calls().empty());
    EXPECT_TRUE(last_answer(browser).ends_with("(7,2,\"the call is larger than any command takes\")")) << last_answer(browser);
}

// A large call from a caller refused anyway is answered from its ends, never parsed: a byte no
// JSON text holds, in the middle, would otherwise lose the whole message.
TEST_F(PlayedEngine, ALargeCallFromARefusedCallerIsAnsweredUnread)
{
    host.refusal = "command echo not allowed";
    context_created(1, "U-1");
    browser.write(binding_message(browser.binding(), R"({\"i\":8,\"n\":\"echo\",\"h\":{}}\n)" + std::string(1u << 20, 'A') + '\x01' + "AAAA"));
    ASSERT_TRUE(browser.settle("v"));
    EXPECT_TRUE(host.taken_calls().empty());
    EXPECT_TRUE(last_answer(browser).ends_with("(8,2,\"command echo not allowed\")")) << last_answer(browser);
}

// No command's name runs past the first bytes of its message, so a call whose name does is too
// large, however long the rest: it is answered from its ends and never parsed. A byte no JSON text
// holds sits after each name; a parse would lose the whole message, and the page's promise with it.
TEST_F(PlayedEngine, ACallWhoseNameRunsPastItsFirstBytesIsAnsweredUnread)
{
    using platform::cdp::kMessageHeadBytes;
    struct Case {
        char const* what;
        int id;
        std::string payload;  // escaped, as the message carries it
    };
    std::string const long_name((3u << 20) + 1, 'n');
    std::vector<Case> const cases {
        { "a name of 3 MB", 21, R"({\"i\":21,\"n\":\")" + long_name + "\x01" + R"(\"})" },
        { "a name of 3 MB before bytes", 22, R"({\"i\":22,\"n\":\")" + long_name + "\x01" + R"(\",\"h\":{}}\nAAAA)" },
        { "a name just longer than the first bytes", 23,
            R"({\"i\":23,\"n\":\")" + std::string(kMessageHeadBytes, 'n') + "\x01" + R"(\",\"a\":\")" + std::string(1u << 20, 'x') + R"(\"})" },
        { "a name of escapes", 24, R"({\"i\":24,\"n\":\")" + repeated(R"(\\u0000)", 1u << 20) + "\x01" + R"(\"})" },
    };
    context_created(1, "U-1");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        browser.write(binding_message(browser.binding(), c.payload));
        ASSERT_TRUE(browser.settle("v"));
        EXPECT_TRUE(host.taken_calls().empty());
        EXPECT_TRUE(last_answer(browser).ends_with("(" + std::to_string(c.id) + ",2,\"the call is larger than any command takes\")"))
            << last_answer(browser).substr(0, 300);
    }
}

TEST_F(PlayedEngine, AViewHasAtMostThreePopUpsOpen)
{
    for (int i = 0; i < 5; ++i)
        window_open("https://example.org/" + std::to_string(i));
    EXPECT_EQ(popups_asked(), 3u);
}

// A pop-up the browser could not make holds no place: the next one may open.
TEST_F(PlayedEngine, APopUpThatWasNeverMadeFreesItsPlace)
{
    browser.fail("Target.createTarget");
    for (int i = 0; i < 5; ++i)
        window_open("https://example.org/" + std::to_string(i));
    EXPECT_EQ(popups_asked(), 5u);
}

// A pop-up is no view of the program's: its document never comes from the internal host.
TEST_F(PlayedEngine, APopUpNeverLoadsABuiltInPage)
{
    window_open("https://example.org/");
    ASSERT_TRUE(browser.settle("popup-1"));
    struct Case {
        char const* what;
        std::string session;
        std::string frame;
        char const* answer;
    };
    for (auto const& c : { Case { "the view", "S1", "T1", "Fetch.fulfillRequest" }, Case { "its pop-up", "S2", "T2", "Fetch.failRequest" } }) {
        SCOPED_TRACE(c.what);
        auto const request = "R-" + c.session;
        browser.event("Fetch.requestPaused",
            { { "requestId", request }, { "request", { { "url", std::string("http://") + kInternalHost + "/tools.html" }, { "method", "GET" } } },
                { "frameId", c.frame }, { "resourceType", "Document" } },
            c.session);
        EXPECT_EQ(answer_to(request), c.answer);
    }
}

// A built-in page's files go to the built-in page that asks for them, and only to it. The browser
// sends a document's first requests and the event that tells of its commit on separate ways, so
// the request may come first: the document that asks is the one the request names as its referrer.
TEST_F(PlayedEngine, ABuiltInPagesFilesGoToTheBuiltInPageThatAsksWhicheverEventComesFirst)
{
    window_open("https://example.org/");
    ASSERT_TRUE(browser.settle("popup-1"));
    std::string const internal_page = std::string("http://") + kInternalHost + "/test-policy.html";
    struct Case {
        char const* what;
        std::string committed;  // the main frame's address as the last Page.frameNavigated gave it
        std::optional<std::string> referer;
        std::string session;
        std::string frame;
        char const* answer;
    };
    std::vector<Case> const cases {
        { "a built-in page before its commit is told", "about:blank", internal_page, "S1", "T1", "Fetch.fulfillRequest" },
        { "a built-in page after its commit is told", internal_page, internal_page, "S1", "T1", "Fetch.fulfillRequest" },
        { "a web page before its commit is told, after a built-in page", internal_page, "https://example.org/", "S1", "T1", "Fetch.failRequest" },
        { "a web page", "https://example.org/", "https://example.org/", "S1", "T1", "Fetch.failRequest" },
        { "a document that sends no referrer", internal_page, std::nullopt, "S1", "T1", "Fetch.failRequest" },
        { "a frame in a built-in page", internal_page, internal_page, "S1", "F1", "Fetch.failRequest" },
        { "a pop-up", internal_page, internal_page, "S2", "T2", "Fetch.failRequest" },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        browser.event("Page.frameNavigated", { { "frame", { { "id", "T1" }, { "url", c.committed } } }, { "type", "Navigation" } }, "S1");
        browser.event("Page.frameNavigated", { { "frame", { { "id", "T2" }, { "url", c.committed } } }, { "type", "Navigation" } }, "S2");
        Json headers = Json::object();
        if (c.referer)
            headers["Referer"] = *c.referer;
        auto const request = "R" + std::to_string(++n);
        browser.event("Fetch.requestPaused",
            { { "requestId", request },
                { "request", { { "url", std::string("http://") + kInternalHost + "/policy.js" }, { "method", "GET" }, { "headers", headers } } },
                { "frameId", c.frame }, { "resourceType", "Script" } },
            c.session);
        EXPECT_EQ(answer_to(request), c.answer);
    }
}

}  // namespace
}  // namespace quillmont::testing
