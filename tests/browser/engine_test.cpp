// The Chromium engine under the App: built-in pages under their policy, the command bridge and
// its caller rules, navigation and pop-up refusal, big and malformed payloads, a dying browser.
#include "support/browser_app.h"

#include "platform/engine/chromium/chromium_engine.h"
#include "platform/engine/chromium/page_shim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quillmont::testing {
namespace {

using platform::CallBytes;
using platform::NavigationDecision;
using platform::NavigationKind;
using platform::NewWindowDecision;
using platform::RawBody;
using ::testing::HasSubstr;

// Each test starts its own BrowserApp in SetUp, only after QM_REQUIRE_CHROMIUM has run.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>();
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
    }
    BrowserApp& browser() { return *m_browser; }
    std::unique_ptr<BrowserApp> m_browser;
};

// A loopback listener that counts request lines, to prove that nothing reached the network.
class RequestCounter {
public:
    RequestCounter()
    {
        // SOCK_CLOEXEC keeps the listening socket out of the browser processes the test starts.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // The port stays zero from the value-initialisation above, so bind takes any free loopback
        // port and getsockname reads back which one.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_socket, 16);
        // The serving thread starts only after listen, so the port url() reports already accepts
        // connections.
        m_thread = std::thread([this] { serve(); });
    }
    ~RequestCounter()
    {
        // m_stop is set before shutdown: shutdown makes the blocked accept4 fail, serve returns,
        // and join then completes.
        m_stop = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    // Counts only connections that sent bytes, and can be read without the mutex because it is
    // atomic.
    int requests() const { return m_requests.load(); }
    // Each request's path and User-Agent header, in order.
    std::vector<std::pair<std::string, std::string>> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    // Serves one request per connection until accept4 fails, which is how the destructor ends it.
    void serve()
    {
        while (!m_stop) {
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Speculative preconnects send no bytes; only a request line counts.
            timeval limit { 1, 0 };
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            // Only the first recv is taken, up to 4096 bytes, which holds a request line and its
            // headers for these tests.
            char buffer[4096];
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n > 0) {
                remember(std::string(buffer, static_cast<std::size_t>(n)));
                ++m_requests;
                // A fixed two-byte body with Connection: close, so the browser neither waits for
                // more nor reuses the connection.
                std::string const reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                [[maybe_unused]] auto sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(client);
        }
    }
    // Records the path as the text between the first two spaces: "GET /allowed HTTP/1.1" gives
    // "/allowed".
    void remember(std::string const& head)
    {
        auto const path_at = head.find(' ') + 1;
        auto const path = head.substr(path_at, head.find(' ', path_at) - path_at);
        std::string agent;
        if (auto at = head.find("\r\nUser-Agent: "); at != std::string::npos) {
            // 14 is the length of "\r\nUser-Agent: ", so at now points at the header's value; with
            // no such header the agent stays empty.
            at += 14;
            agent = head.substr(at, head.find("\r\n", at) - at);
        }
        std::lock_guard lock(m_mutex);
        m_seen.emplace_back(path, agent);
    }
    // Guards m_seen, which the serving thread appends to while the test reads it through seen().
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_seen;
    int m_socket { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_requests { 0 };
    std::thread m_thread;
};

TEST_F(EngineTest, InternalPagesLoadUnderTheirPolicyOnTheirOneOriginOnly)
{
    // The policy allows 'self' scripts only: the external one runs, the inline one is blocked.
    ASSERT_TRUE(browser().open_view("policy", internal_url("test-policy.html")));
    // The page's external script sets externalRan; its inline one would set inlineRan, which must
    // stay undefined.
    ASSERT_TRUE(browser().wait_for_script("policy", "window.externalRan === true"));
    auto inline_ran = browser().evaluate("policy", "window.inlineRan === undefined");
    ASSERT_TRUE(inline_ran) << inline_ran.error();
    EXPECT_EQ(*inline_ran, Json(true));
    // Another port or scheme of the internal host would be a second origin of the built-in pages:
    // it is served nothing.
    std::vector<std::string> const elsewhere {
        "http://quillmont.localhost:8123/test-policy.html",
        "https://quillmont.localhost/test-policy.html",
    };
    // Numbers the views so that each address gets a label of its own.
    int index = 0;
    for (auto const& address : elsewhere) {
        SCOPED_TRACE(address);
        auto label = "elsewhere" + std::to_string(index++);
        ASSERT_TRUE(browser().open_view(label, address));
        // Two seconds without the external script running shows that neither origin served the
        // page.
        EXPECT_FALSE(browser().wait_for_script(label, "window.externalRan === true", 2s));
    }
}

TEST_F(EngineTest, PageCallsReachTheProgramAndGetTheirAnswer)
{
    // Each handler answers a different way: the JSON body back, the raw bytes reversed, a received
    // header, an error, and a text written like script.
    browser().on_command("echo", [](platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
    browser().on_command("reverse", [](platform::CommandCall& call) {
        auto bytes = std::get<RawBody>(call.body()).bytes;
        std::reverse(bytes.begin(), bytes.end());
        call.reply_bytes(bytes);
    });
    browser().on_command("content-type", [](platform::CommandCall& call) {
        call.reply(std::get<RawBody>(call.body()).headers.at("content-type"));
    });
    browser().on_command("fail", [](platform::CommandCall& call) { call.reply_error("it failed"); });
    browser().on_command("script-like", [](platform::CommandCall& call) { call.reply("\");window.injected=1;(\""); });
    ASSERT_TRUE(browser().open_view("portal", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("portal", "index.html"));

    struct Case {
        char const* expression;
        Json expected;
    };
    // Each case is a page expression and the value its promise settles to in the page.
    std::vector<Case> const cases {
        { "__QM_INVOKE__('echo', {a: 1, b: ['x', null]})", Json { { "a", 1 }, { "b", { "x", nullptr } } } },
        { "__QM_INVOKE__('echo')", Json::object() },
        { "__QM_INVOKE__('reverse', new Uint8Array([1, 2, 0, 255])).then(b => b instanceof Uint8Array && Array.from(b))", Json { 255, 0, 2, 1 } },
        { "__QM_INVOKE__('reverse', new Uint8Array([7, 8]).buffer).then(b => Array.from(b))", Json { 8, 7 } },
        { "__QM_INVOKE__('content-type', new Uint8Array([1]), {headers: {'Content-Type': 'image/png'}})", "image/png" },
        { "__QM_INVOKE__('fail', {}).then(() => 'resolved', e => 'rejected: ' + e)", "rejected: it failed" },
        { "__QM_INVOKE__('script-like', {}).then(v => v + '|' + window.injected)", "\");window.injected=1;(\"|undefined" },
        { "__QM_INVOKE__('missing', {}).then(() => 'resolved', e => typeof e)", "string" },
        { "(() => { try { window.__QM_INVOKE__ = null; } catch (e) {} return typeof window.__QM_INVOKE__; })()", "function" },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.expression);
        // evaluate awaits the expression's promise, so a rejected call shows as the string each
        // case builds in its rejection handler.
        auto value = browser().evaluate("portal", entry.expression);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, entry.expected);
    }
    // Only the first recorded call's view and caller URL are checked here.
    auto calls = browser().calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().view, "portal");
    EXPECT_EQ(calls.front().caller_url, portal_url("index.html"));
}

// A view's first document is held until the view is set up: its very first script already finds
// the init script's work and the command bridge, and the page is the one the program served.
TEST_F(EngineTest, TheFirstDocumentFindsItsScriptsAndTheBridgeInPlace)
{
    // The first script calls echo with {from: "first script"}, and each view is checked for that
    // answer.
    browser().on_command("echo", [](platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
    // Three views opened one after another, each with the same init script, all expected to show
    // the same result.
    for (auto const* label : { "first-1", "first-2", "first-3" })
        ASSERT_TRUE(browser().open_view(label, portal_url("first-script.html"), { 0, 0, 800, 600 }, "main", { "window.initScriptRan = true" }));
    for (auto const* label : { "first-1", "first-2", "first-3" }) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(browser().wait_for_script(label, "window.firstScriptSaw !== undefined"));
        auto saw = browser().evaluate(label, "window.firstScriptSaw");
        ASSERT_TRUE(saw) << saw.error();
        // firstScriptSaw holds what the page's first script found: the init script's flag and the
        // type of __QM_INVOKE__.
        EXPECT_EQ(*saw, (Json { { "init", true }, { "invoke", "function" } }));
        auto answer = browser().evaluate(label, "window.firstCall");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (Json { { "from", "first script" } }));
    }
    // Each first document was put to the view's navigation policy, and each call came from it.
    auto const navigations = browser().navigations();
    // Exactly one policy check of the first document per view: none would mean it bypassed the
    // policy, two would mean it was checked again.
    for (auto const* label : { "first-1", "first-2", "first-3" })
        EXPECT_EQ(std::ranges::count_if(navigations, [&](auto const& request) { return request.view == label && request.url == portal_url("first-script.html"); }), 1) << label;
    // Every recorded call, from any of the three views, must give the page's own URL as its
    // caller.
    for (auto const& call : browser().calls())
        EXPECT_EQ(call.caller_url, portal_url("first-script.html"));
}

// A first document bound for the network leaves only once the policy allowed it, and with the view's
// own user agent.
TEST_F(EngineTest, TheFirstDocumentLeavesOnlyWhenAllowedAndAsTheView)
{
    RequestCounter counter;
    // Cancels any address containing "/refused" and allows the rest.
    browser().set_navigation_policy([](platform::NavigationRequest const& request) {
        return request.url.find("/refused") == std::string::npos ? NavigationDecision::Allow : NavigationDecision::Cancel;
    });
    ASSERT_TRUE(browser().open_view("refused", counter.url("/refused")));
    // Waits until the policy has been asked about the refused address, so its first document was
    // put to it before the checks below.
    ASSERT_TRUE(wait_until([&] {
        auto const navigations = browser().navigations();
        return std::ranges::any_of(navigations, [&](auto const& request) { return request.url == counter.url("/refused"); });
    }));
    // Built directly on the UI thread instead of through open_view, so that this view's options
    // can carry its own user agent.
    auto built = browser().app().post_and_wait<std::expected<void, std::string>>([&] {
        platform::ChildViewOptions options { .label = "allowed", .url = counter.url("/allowed"), .bounds = { 0, 0, 800, 600 } };
        options.user_agent = "QuillmontTestAgent/1.0";
        return browser().app().build_child_view("main", options);
    });
    ASSERT_TRUE(built && *built);
    // Waits for at least one request to reach the listener, which the allowed view's load should
    // produce.
    ASSERT_TRUE(wait_until([&] { return counter.requests() >= 1; }));
    auto const seen = counter.seen();
    EXPECT_FALSE(std::ranges::any_of(seen, [](auto const& request) { return request.first == "/refused"; }));
    auto allowed = std::ranges::find_if(seen, [](auto const& request) { return request.first == "/allowed"; });
    ASSERT_NE(allowed, seen.end());
    EXPECT_EQ(allowed->second, "QuillmontTestAgent/1.0");
}

// echo is registered so that any payload that got through would be recorded as a call.
TEST_F(EngineTest, APayloadWithAKeyGivenTwiceNeverReachesTheProgram)
{
    browser().on_command("echo", [](platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
    ASSERT_TRUE(browser().open_view("portal", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("portal", "index.html"));
    // Payloads past the shim and the relay, straight into the binding (as a renderer a page has
    // taken over could write them): a key given twice at any depth, then the same call without it.
    // Calls arrive in order, so once the second is seen the first has been judged.
    auto sent = browser().evaluate_in_world("portal", platform::cdp::kBridgeWorld, R"JS((() => {
        const name = Object.getOwnPropertyNames(globalThis).find(k => k.startsWith('__qm_bridge_'));
        const send = globalThis[name];
        send('{"i":900001,"n":"echo","a":{"action":{"kind":"select","id":1,"id":2}}}');
        send('{"i":900002,"n":"echo","a":{"action":{"kind":"select","id":2},"action":{"kind":"state"}}}');
        send('{"i":900003,"n":"echo","n":"echo","a":{}}');
        send('{"i":900004,"n":"echo","a":{"action":{"kind":"select","id":2}}}');
        return typeof send;
    })())JS");
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_EQ(*sent, Json("function"));
    // Collects the bodies of recorded echo calls, in order.
    auto const echoes = [&] {
        std::vector<Json> bodies;
        for (auto const& call : browser().calls())
            if (call.name == "echo")
                bodies.push_back(std::get<Json>(call.body));
        return bodies;
    };
    ASSERT_TRUE(wait_until([&] { return !echoes().empty(); }));
    // The only echo body is the clean fourth payload's, so none of the three with a repeated key
    // reached a handler.
    EXPECT_EQ(echoes(), (std::vector<Json> { Json { { "action", { { "kind", "select" }, { "id", 2 } } } } }));
}

TEST_F(EngineTest, CallsFromFramesAreRefusedWhateverTheirOrigin)
{
    // Any call that got through would be answered "answered" and recorded.
    browser().on_command("echo", [](platform::CommandCall& call) { call.reply("answered"); });
    ASSERT_TRUE(browser().open_view("frames", portal_url("frames.html")));
    ASSERT_TRUE(browser().wait_for_script("frames", "window.childResults && window.childResults.length === 2"));
    auto results = browser().evaluate("frames", "window.childResults.map(r => r.origin + ' ' + r.ok).sort()");
    ASSERT_TRUE(results) << results.error();
    // Both frames, one on the portal's own site and one on another, report their calls refused.
    EXPECT_EQ(*results, (Json { "https://app.quillmont.com false", "https://frames.quillmont.test false" }));
    // The refused calls were never recorded, so the handler was never reached.
    EXPECT_TRUE(browser().calls().empty());
}

TEST_F(EngineTest, RefusedNavigationKeepsThePageAndIsReported)
{
    // Cancels any address containing "blocked" and allows the rest.
    browser().set_navigation_policy([](platform::NavigationRequest const& request) {
        return request.url.find("blocked") == std::string::npos ? NavigationDecision::Allow : NavigationDecision::Cancel;
    });
    ASSERT_TRUE(browser().open_view("nav", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("nav", "index.html"));
    // A marker in the page's state, checked after each refused navigation to show the document was
    // not replaced.
    ASSERT_TRUE(browser().evaluate("nav", "window.marker = 42"));

    struct Case {
        char const* action;
        std::string reported;
        NavigationKind kind;
    };
    // Three ways to leave: a script setting location, a link click, and a mailto: link, which is
    // reported as another scheme and not as a document.
    std::vector<Case> const cases {
        { "location.href = 'blocked.html?by=script'", portal_url("blocked.html?by=script"), NavigationKind::Document },
        { "document.getElementById('away').click()", portal_url("blocked.html"), NavigationKind::Document },
        { "document.getElementById('mail').click()", "mailto:someone@example.com", NavigationKind::OtherScheme },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.action);
        // The third argument runs the action with a user gesture.
        ASSERT_TRUE(browser().evaluate("nav", entry.action, true));
        // Waits until the policy saw the navigation with the expected address and kind, so the
        // check below runs after the refusal.
        ASSERT_TRUE(wait_until([&] {
            for (auto const& request : browser().navigations())
                if (request.url == entry.reported && request.kind == entry.kind)
                    return true;
            return false;
        }));
        // The page that asked is still there, its state intact.
        auto kept = browser().evaluate("nav", "window.marker === 42 && location.href");
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(*kept, Json(portal_url("index.html")));
    }
}

// The listener proves whether a refused pop-up sent any request to the network.
TEST_F(EngineTest, RefusedPopupSendsNoRequestAndAllowedOneOpens)
{
    RequestCounter counter;
    ASSERT_TRUE(browser().open_view("opener", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("opener", "index.html"));

    auto refused_url = counter.url("/refused");
    // The person's click: the one gesture the engine reports.
    ASSERT_TRUE(browser().evaluate("opener", "const b = document.createElement('button'); b.style.cssText = "
                                             "'position:fixed;left:0;top:0;width:100px;height:50px';"
                                             " b.onclick = () => { window.popup = window.open(" + Json(refused_url).dump() + "); };"
                                             " document.body.append(b); true"));
    // (20, 20) lies inside the 100 by 50 button fixed at the top left.
    ASSERT_TRUE(browser().click("opener", 20, 20));
    // window.open gives null, or a window that is already closed, when the pop-up was refused.
    ASSERT_TRUE(browser().wait_for_script("opener", "window.popup === null || window.popup.closed === true"));
    auto requests = browser().new_windows();
    // Exactly one new-window request, from the opener, for the refused address and flagged as a
    // user gesture.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].view, "opener");
    EXPECT_EQ(requests[0].url, refused_url);
    EXPECT_TRUE(requests[0].user_gesture);
    // The refused pop-up sent nothing to the listener.
    EXPECT_EQ(counter.requests(), 0);

    // The same listener does answer when a pop-up is allowed: the count above means something.
    browser().set_new_window_policy(NewWindowDecision::Allow);
    // Opened by script with the gesture flag, now under a policy that allows new windows.
    ASSERT_TRUE(browser().evaluate("opener", "window.open(" + Json(counter.url("/allowed")).dump() + "); true", true));
    EXPECT_TRUE(wait_until([&] { return counter.requests() >= 1; }));
}

// No web page may ask for a capture of a screen, a window or a tab, whether the program serves it
// or it comes from the network: its own document's policy refuses it in the page, before the
// browser looks for anything to offer.
TEST_F(EngineTest, NoWebDocumentMayAskForADisplayCapture)
{
    RequestCounter counter;
    // Two documents: one the program serves, and one the loopback listener sends from the network.
    struct Case {
        char const* view;
        std::string url;
        char const* loaded;
    };
    for (auto const& c : { Case { "served", portal_url("index.html"), "index.html" }, Case { "network", counter.url("/page"), "/page" } }) {
        SCOPED_TRACE(c.view);
        ASSERT_TRUE(browser().open_view(c.view, c.url));
        ASSERT_TRUE(browser().wait_loaded(c.view, c.loaded));
        // The document's own feature policy refuses display-capture before any capture is asked
        // for.
        auto const allowed = browser().evaluate(c.view, "document.featurePolicy.allowsFeature('display-capture')");
        ASSERT_TRUE(allowed.has_value()) << allowed.error();
        EXPECT_EQ(*allowed, false);
        auto const asked = browser().evaluate(c.view,
            "navigator.mediaDevices.getDisplayMedia({ video: true }).then(() => 'granted', (error) => error.name)");
        ASSERT_TRUE(asked.has_value()) << asked.error();
        EXPECT_EQ(*asked, "NotAllowedError");
    }
}

TEST_F(EngineTest, BigAnswersAndLoneSurrogatesArriveIntactOrReplaced)
{
    // 16 MiB of 'q' (16,777,216 bytes); the handlers capture it by reference, so it must outlive
    // every call below.
    std::string const big(16 * 1024 * 1024, 'q');
    browser().on_command("big", [&](platform::CommandCall& call) { call.reply(big + "end"); });
    browser().on_command("big-bytes", [&](platform::CommandCall& call) { call.reply_bytes(big); });
    browser().on_command("echo", [](platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
    ASSERT_TRUE(browser().open_view("payloads", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("payloads", "index.html"));

    struct Case {
        char const* expression;
        Json expected;
    };
    std::vector<Case> const cases {
        { "__QM_INVOKE__('big').then(s => s.length + ':' + s.slice(-4))", std::to_string(big.size() + 3) + ":qend" },
        { "__QM_INVOKE__('big-bytes').then(b => b.length + ':' + b[0] + ':' + b[b.length - 1])",
            std::to_string(big.size()) + ":113:113" },
        // A lone surrogate from the page becomes U+FFFD; the rest of the text is kept.
        { "__QM_INVOKE__('echo', {s: 'X\\uDC00Y'}).then(v => v.s)", "X\xEF\xBF\xBDY" },
        { "__QM_INVOKE__('echo', {s: 'A\\uD800'}).then(v => v.s)", "A\xEF\xBF\xBD" },
        { "__QM_INVOKE__('echo', {s: 'pair \\uD83D\\uDE00'}).then(v => v.s)", "pair \xF0\x9F\x98\x80" },
        // A page value read over the protocol: the reply is repaired, not lost.
        { "'X\\uDC00Y'", "X\xEF\xBF\xBDY" },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.expression);
        // Sixty seconds instead of the default limit, for the 16 MiB answers.
        auto value = browser().evaluate("payloads", entry.expression, false, 60s);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(*value, entry.expected);
    }
}

// How a method failed reaches its caller as a kind, whatever the text says: the callers decide on
// it (a picture that took too long), and the texts are the browser's and may change.
TEST_F(EngineTest, DevtoolsFailuresCarryTheirKind)
{
    using platform::DevtoolsFailure;
    ASSERT_TRUE(browser().open_view("kinds", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("kinds", "index.html"));
    struct Case {
        char const* name;
        char const* view;
        char const* method;
        Json params;
        std::chrono::milliseconds limit;
        DevtoolsFailure kind;
    };
    std::vector<Case> const cases {
        { "a promise that never settles", "kinds", "Runtime.evaluate", { { "expression", "new Promise(() => {})" }, { "awaitPromise", true } }, 300ms,
            DevtoolsFailure::TimedOut },
        { "a method the browser does not have", "kinds", "Nowhere.toBeFound", Json::object(), kDeadline, DevtoolsFailure::Refused },
        { "parameters the browser refuses", "kinds", "Runtime.evaluate", { { "expression", 7 } }, kDeadline, DevtoolsFailure::Refused },
        { "a view that is not there", "nowhere", "Runtime.evaluate", { { "expression", "1" } }, kDeadline, DevtoolsFailure::Gone },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // devtools_call is called on the engine directly, so each failure's kind is checked as the
        // engine reports it.
        auto got = browser().app().engine().devtools_call(c.view, c.method, c.params, c.limit);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
    }
    // The view goes on answering after each.
    EXPECT_EQ(browser().evaluate("kinds", "6 * 7"), Json(42));
}

TEST_F(EngineTest, ADyingBrowserFailsPendingCallsAndIsReported)
{
    ASSERT_TRUE(browser().open_view("doomed", portal_url("index.html")));
    ASSERT_TRUE(browser().wait_loaded("doomed", "index.html"));
    // The browser's process id, whose group is killed below.
    auto pid = platform::browser_process_id_for_testing(browser().app().engine());
    ASSERT_TRUE(pid);

    // A call that would wait a minute for a promise that never settles.
    auto pending = std::async(std::launch::async, [&] {
        return browser().evaluate("doomed", "new Promise(() => {})", false, 60s);
    });
    auto pending_call = std::async(std::launch::async, [&] {
        return browser().app().engine().devtools_call("doomed", "Runtime.evaluate",
            { { "expression", "new Promise(() => {})" }, { "awaitPromise", true } }, 60s);
    });
    // Confirms the evaluation is still waiting when the browser is killed, so its failure is the
    // kill's doing and not a result of its own.
    ASSERT_TRUE(wait_until([&] { return pending.wait_for(0s) == std::future_status::timeout; }));
    ::kill(-*pid, SIGKILL);

    ASSERT_EQ(pending.wait_for(kDeadline), std::future_status::ready);
    auto result = pending.get();
    ASSERT_FALSE(result);
    // The evaluation's error text says the browser is gone, and the direct call's kind is Gone.
    EXPECT_THAT(result.error(), HasSubstr("gone"));
    ASSERT_EQ(pending_call.wait_for(kDeadline), std::future_status::ready);
    auto call_result = pending_call.get();
    ASSERT_FALSE(call_result);
    EXPECT_EQ(call_result.error().kind, platform::DevtoolsFailure::Gone) << call_result.error().text;
    // The App heard that the engine stopped and ended its loop with a failure.
    ASSERT_TRUE(wait_until([&] { return browser().exit_code().has_value(); }));
    EXPECT_EQ(*browser().exit_code(), 1);
    // A call made after the browser died also fails as Gone.
    auto after = browser().app().engine().devtools_call("doomed", "Runtime.evaluate", { { "expression", "1" } }, 1s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, platform::DevtoolsFailure::Gone) << after.error().text;
}

}  // namespace
}  // namespace quillmont::testing
