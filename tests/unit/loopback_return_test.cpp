// The loopback return on real sockets: what a browser's request gets back, what it changes in the
// program, and when a listener stops (a valid return, a newer listener, its lifetime, the App's end).
#include "shared/address_rules.h"
#include "shared/web_view_policies.h"
#include "signin/listener.h"
#include "signin/return_request.h"
#include "tabs/tab_views.h"
#include "tests/browser/support/loopback_client.h"
#include "tests/unit/support/slow_peers.h"
#include "tests/unit/support/tabs_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <functional>
#include <thread>

namespace quillmont::signin {
namespace {

using namespace std::chrono_literals;
using testing_support::TabsAppTest;

// The decoded ticket: the port the listener accepts on and the state value each request must
// repeat. A Ticket with port 0 and an empty state means no ticket was issued.
struct Ticket {
    std::uint16_t port { 0 };
    std::string state;
};

// The exact bytes the listener sends back for an answer kind. The portal origin is the base of the
// 302 Location, as AnswersCarryExactlyTheirHeaders spells out.
std::string answer_of(ReturnAnswer answer) { return return_answer_text(answer, shared::portal_origin()); }

// A minimal HTTP/1.1 GET head ending in the blank line that completes it. The refused cases change
// one part of this shape at a time.
std::string get(std::string const& target, std::string const& host)
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

std::string host_of(Ticket const& t) { return "127.0.0.1:" + std::to_string(t.port); }

// The default code is the one that later checks expect in tab-1's address: portal +
// "/auth/app-return?code=code-1234_ok".
std::string sign_in_request(Ticket const& t, std::string const& code = "code-1234_ok")
{
    return get("/return?state=" + t.state + "&code=" + code, host_of(t));
}

// extra is appended as more query pairs after the state, for example "&next=%2Fcrm".
std::string connect_request(Ticket const& t, std::string const& extra = "")
{
    return get("/return?kind=done&state=" + t.state + extra, host_of(t));
}

// The fixture manages sign-in and opens one portal tab, tab-1 at /crm, so returns have a tab to
// land in.
class LoopbackReturn : public TabsAppTest {
protected:
    void SetUp() override
    {
        TabsAppTest::SetUp();
        manage_signin(app());
        auto opened = tabs::open_tab(app(), "/crm", true);
        ASSERT_TRUE(opened.has_value());
        pump();
    }
    void TearDown() override
    {
        // Ends any listener still waiting.
        app().state_of<Slot>().generation += 1;
        TabsAppTest::TearDown();
    }

    // On failure this records a test failure and returns the empty Ticket rather than stopping the
    // test.
    Ticket listen(ReturnMode mode, std::string const& label = "tab-1")
    {
        auto ticket = start_listener(app(), label, mode);
        EXPECT_TRUE(ticket.has_value());
        if (!ticket)
            return {};
        return { (*ticket)["port"].get<std::uint16_t>(), (*ticket)["state"].get<std::string>() };
    }


    // Empty when the view has no address, so it works for labels whose view is not built yet.
    std::string tab_address(std::string const& label = "tab-1") { return app().view_url(label).value_or(""); }
};

TEST_F(LoopbackReturn, TicketIsAFreshPortAndStateAndOpensTheHandOffWindow)
{
    auto ticket = start_listener(app(), "tab-1", ReturnMode::SignIn);
    ASSERT_TRUE(ticket.has_value());
    // The ticket serialises to exactly two keys, port then state, with nothing else.
    EXPECT_EQ(ticket->dump(), R"({"port":)" + std::to_string((*ticket)["port"].get<int>()) + R"(,"state":")"
            + (*ticket)["state"].get<std::string>() + "\"}");
    auto const state = (*ticket)["state"].get<std::string>();
    // The state is 48 lower-case hex characters; a state in capitals is refused below.
    EXPECT_EQ(state.size(), 48u);
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Starting a listener also sets sign_in_until to 120 seconds past the program clock's Unix
    // time.
    EXPECT_EQ(app().state_of<shared::WebViewPolicyState>().sign_in_until.load(), static_cast<std::uint64_t>(app().clock().unix_now()) + 120);

    // A second listener, even of the other mode, gets a different port and a different state.
    auto other = start_listener(app(), "tab-1", ReturnMode::Connection);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE((*other)["port"], (*ticket)["port"]);
    EXPECT_NE((*other)["state"], (*ticket)["state"]);
}

// What a refused request gets back: a 404 answer, or nothing when the listener closes without
// answering.
enum class Heard { NotFound, Nothing };

struct RefusedCase {
    char const* what;
    ReturnMode mode;
    std::function<std::string(Ticket const&)> request;
    Heard heard { Heard::NotFound };
};

// Each refused request is answered as it should be, changes nothing, and leaves the listener
// waiting: the right request afterwards still completes.
TEST_F(LoopbackReturn, RefusedRequestsLeaveTheListenerWaiting)
{
    auto const S = ReturnMode::SignIn;
    auto const C = ReturnMode::Connection;
    // Flips only the last character (a '0' becomes '1', anything else becomes '0'), so the length
    // stays 48 and exactly one byte is wrong.
    auto const flip_last = [](std::string state) {
        state.back() = state.back() == '0' ? '1' : '0';
        return state;
    };
    // Rows cover the Host header, the request line's form, the path, the state's form and repeats,
    // and the code's length and characters. Codes of 7 and 201 bytes are refused while 200 is
    // accepted. Also covered: keys that do not belong to the listener's mode, the rules for next,
    // and heads that never end.
    std::vector<RefusedCase> const cases {
        { "Host localhost", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234", "localhost:" + std::to_string(t.port)); } },
        { "Host of another port", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234", "127.0.0.1:" + std::to_string(t.port + 1)); } },
        { "no Host", S, [](Ticket const& t) { return "GET /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\n\r\n"; } },
        { "two Host lines, the first naming localhost", S, [](Ticket const& t) {
              return "GET /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHost: localhost:" + std::to_string(t.port) + "\r\nHost: " + host_of(t) + "\r\n\r\n"; } },
        { "Host without port", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234", "127.0.0.1"); } },
        { "POST", S, [](Ticket const& t) { return "POST /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHost: " + host_of(t) + "\r\n\r\n"; } },
        { "lower-case method", S, [](Ticket const& t) { return "get /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHost: " + host_of(t) + "\r\n\r\n"; } },
        { "two blanks after the method", S, [](Ticket const& t) { return "GET  /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHost: " + host_of(t) + "\r\n\r\n"; } },
        { "absolute target", S, [](Ticket const& t) { return get("http://" + host_of(t) + "/return?state=" + t.state + "&code=code-1234", host_of(t)); } },
        { "another path", S, [](Ticket const& t) { return get("/return/?state=" + t.state + "&code=code-1234", host_of(t)); } },
        { "no state", S, [](Ticket const& t) { return get("/return?code=code-1234", host_of(t)); } },
        { "state twice, both right", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&state=" + t.state + "&code=code-1234", host_of(t)); } },
        { "state one character short", S, [](Ticket const& t) { return get("/return?state=" + t.state.substr(1) + "&code=code-1234", host_of(t)); } },
        { "state one byte wrong", S, [&](Ticket const& t) { return get("/return?state=" + flip_last(t.state) + "&code=code-1234", host_of(t)); } },
        { "state in capitals", S, [](Ticket const& t) {
              // The hex state is upper-cased here; the comparison does not ignore case.
              std::string upper = t.state;
              for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return get("/return?state=" + upper + "&code=code-1234", host_of(t)); } },
        { "carriage returns inside the state", S, [](Ticket const& t) { return get("/return?state=" + t.state.substr(0, 10) + "\r\r" + t.state.substr(10) + "&code=code-1234", host_of(t)); } },
        { "a tab inside the path", S, [](Ticket const& t) { return get("/ret\turn?state=" + t.state + "&code=code-1234", host_of(t)); } },
        { "code twice", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234&code=code-1234", host_of(t)); } },
        { "no code", S, [](Ticket const& t) { return get("/return?state=" + t.state, host_of(t)); } },
        { "code of 7 bytes", S, [](Ticket const& t) { return sign_in_request(t, "abc-123"); } },
        { "code with a full stop", S, [](Ticket const& t) { return sign_in_request(t, "abcd.1234"); } },
        { "code of 201 bytes", S, [](Ticket const& t) { return sign_in_request(t, std::string(201, 'a')); } },
        { "code with a blank", S, [](Ticket const& t) { return sign_in_request(t, "abcd+1234"); } },
        { "kind done to a sign-in listener", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234&kind=done", host_of(t)); } },
        { "next to a sign-in listener", S, [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-1234&next=%2Fcrm", host_of(t)); } },
        { "code to a connection listener", C, [](Ticket const& t) { return connect_request(t, "&code=code-1234"); } },
        { "flow id to a connection listener", C, [](Ticket const& t) { return connect_request(t, "&sb_flow_id=flow-1234"); } },
        { "no kind", C, [](Ticket const& t) { return get("/return?state=" + t.state, host_of(t)); } },
        { "kind Done", C, [](Ticket const& t) { return get("/return?kind=Done&state=" + t.state, host_of(t)); } },
        { "next with two slashes", C, [](Ticket const& t) { return connect_request(t, "&next=%2F%2Fevil.example"); } },
        { "next under /AUTH", C, [](Ticket const& t) { return connect_request(t, "&next=%2FAUTH%2Fcallback"); } },
        { "next exactly /auth", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fauth"); } },
        { "next /auth with a query", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fauth%3Fx%3D1"); } },
        { "next with a blank", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fcrm+x"); } },
        { "next with a no-break space", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fcrm%C2%A0x"); } },
        { "next with a backslash", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fa%5Cb"); } },
        { "next with a line feed", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fa%0Ab"); } },
        { "next without a slash", C, [](Ticket const& t) { return connect_request(t, "&next=crm"); } },
        { "next of 2001 bytes", C, [](Ticket const& t) { return connect_request(t, "&next=%2F" + std::string(2000, 'a')); } },
        { "next twice", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fcrm&next=%2Fcrm"); } },
        { "a head of 8193 bytes without a blank line", S, [](Ticket const& t) {
              // The head is padded with an unfinished header to exactly 8193 bytes with no blank
              // line. That is one byte past the 8192 that AHeadOfExactly8192BytesIsRead shows is
              // still read.
              auto head = "GET /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHost: " + host_of(t) + "\r\nX-Pad: ";
              return head + std::string(8193 - head.size(), 'p'); },
          Heard::Nothing },
        { "the peer stops before the blank line", S, [](Ticket const& t) { return "GET /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\n"; }, Heard::Nothing },
    };
    // Each case starts its own listener on the same fixture. The window is hidden first so that
    // the good request can be seen showing it again.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        app().hide_window("main");
        // Kept to show that a refused request leaves tab-1's address as it was.
        auto const before = tab_address();
        auto const ticket = listen(c.mode);
        // A listener that gives up closes at once; one that waits for more would be cut off here.
        auto const heard = testing::loopback_exchange(ticket.port, c.request(ticket), c.heard == Heard::Nothing ? 1000ms : 8000ms).answer;
        // Either the exact 404 bytes, or an empty string when the listener closed without a word.
        EXPECT_EQ(heard, c.heard == Heard::NotFound ? answer_of(ReturnAnswer::NotFound) : "");
        pump();
        EXPECT_EQ(tab_address(), before);
        EXPECT_FALSE(app().window_by_label("main")->visible);

        // The right request on the same listener afterwards proves the refused one did not end it.
        auto const good = c.mode == S ? sign_in_request(ticket) : connect_request(ticket);
        EXPECT_EQ(testing::loopback_exchange(ticket.port, good).answer,
            answer_of(c.mode == S ? ReturnAnswer::SignedIn : ReturnAnswer::Connected));
        // The return's effects reach the App only as it is pumped, so each one is polled with
        // pump_until rather than checked once.
        EXPECT_TRUE(pump_until([&] { return app().window_by_label("main")->visible; }));
        if (c.mode == S) {
            // Only a sign-in return loads its code into the tab, under /auth/app-return.
            EXPECT_TRUE(pump_until([&] { return tab_address() == shared::portal_origin() + "/auth/app-return?code=code-1234_ok"; }));
        }
        // A completed return ends the listener: its port stops accepting connections.
        EXPECT_TRUE(pump_until([&] { return testing::loopback_port_closed(ticket.port); }));
    }
}

struct AcceptedCase {
    char const* what;
    ReturnMode mode;
    std::function<std::string(Ticket const&)> request;
    // Also used as the tab address that pump_until waits for.
    std::string opened;  // the tab's address afterwards, or empty when only the window is shown
};

TEST_F(LoopbackReturn, AcceptedReturnsRedirectTheBrowserAndOpenTheResultInTheTab)
{
    auto const S = ReturnMode::SignIn;
    auto const C = ReturnMode::Connection;
    auto const portal = shared::portal_origin();
    // Key order is free and unknown keys are ignored. A 9-byte sb_flow_id is passed on after the
    // code, while a 5-byte one is dropped. The Host name matches in any case, with blanks and tabs
    // around its value trimmed. next is decoded and put after the portal origin with its query and
    // fragment, and /authors passes even though it begins with /auth.
    std::vector<AcceptedCase> const cases {
        { "a sign-in code", S, [](Ticket const& t) { return sign_in_request(t, "Code_1234-x"); }, portal + "/auth/app-return?code=Code_1234-x" },
        { "a code of 200 bytes", S, [](Ticket const& t) { return sign_in_request(t, std::string(200, 'z')); }, portal + "/auth/app-return?code=" + std::string(200, 'z') },
        { "keys in another order, an unknown key, a flow id", S,
          [](Ticket const& t) { return get("/return?x=1&sb_flow_id=flow-1234&code=code-5678&state=" + t.state, host_of(t)); },
          portal + "/auth/app-return?code=code-5678&sb_flow_id=flow-1234" },
        { "a flow id of 5 bytes is dropped", S,
          [](Ticket const& t) { return get("/return?state=" + t.state + "&code=code-5678&sb_flow_id=short", host_of(t)); },
          portal + "/auth/app-return?code=code-5678" },
        { "Host in capitals with blanks", S,
          [](Ticket const& t) { return "GET /return?state=" + t.state + "&code=code-1234 HTTP/1.1\r\nHOST:   " + host_of(t) + " \t\r\n\r\n"; },
          portal + "/auth/app-return?code=code-1234" },
        { "a connection without next", C, [](Ticket const& t) { return connect_request(t); }, "" },
        { "a connection with a portal path and query", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fcrm%3Fview%3Dlist%23top"); }, portal + "/crm?view=list#top" },
        { "a connection with /authors", C, [](Ticket const& t) { return connect_request(t, "&next=%2Fauthors"); }, portal + "/authors" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        app().hide_window("main");
        auto const ticket = listen(c.mode);
        EXPECT_EQ(testing::loopback_exchange(ticket.port, c.request(ticket)).answer,
            answer_of(c.mode == S ? ReturnAnswer::SignedIn : ReturnAnswer::Connected));
        EXPECT_TRUE(pump_until([&] { return app().window_by_label("main")->visible; }));
        // An empty opened value stands for a connection without next: the window is shown but the
        // tab is not sent anywhere.
        if (!c.opened.empty()) {
            EXPECT_TRUE(pump_until([&] { return tab_address() == c.opened; })) << tab_address();
        }
        // One return per listener.
        EXPECT_TRUE(pump_until([&] { return testing::loopback_port_closed(ticket.port); }));
    }
}

TEST_F(LoopbackReturn, AHeadOfExactly8192BytesIsRead)
{
    auto const ticket = listen(ReturnMode::SignIn);
    auto head = "GET /return?state=" + ticket.state + "&code=code-1234 HTTP/1.1\r\nHost: " + host_of(ticket) + "\r\nX-Pad: ";
    // The pad fills what is left after the four bytes of the closing "\r\n\r\n". The whole head,
    // blank line included, is therefore exactly 8192 bytes and still gets an answer.
    head += std::string(8192 - head.size() - 4, 'p') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 8192u);
    EXPECT_EQ(testing::loopback_exchange(ticket.port, head).answer, answer_of(ReturnAnswer::SignedIn));
}

// Any program on the machine may connect to the listener and then say nothing, or send a request
// a byte a second. The browser's return is answered all the same, at once.
TEST_F(LoopbackReturn, TheBrowsersReturnIsAnsweredWhileOtherConnectionsStall)
{
    // Opens more connections than kSideBySide, the number read side by side, and sends each a
    // valid request for another code.
    auto const ticket = listen(ReturnMode::SignIn);
    // More silent connections than are read side by side, and some that dribble.
    testing_support::SlowPeers const peers([&] { return testing::loopback_connect(ticket.port); }, kSideBySide + 8, 4,
        sign_in_request(ticket, "dribbled-code"));
    ASSERT_TRUE(peers.all_connected());
    // The browser's connection may be taken before its request has come: it must find room then.
    int const browser = testing::loopback_connect(ticket.port);
    // The pause lets the listener accept the browser's connection before any of its bytes arrive,
    // which is the case the comment above describes.
    std::this_thread::sleep_for(300ms);
    // A bound on the wait only: each stalled peer may take kReadLimit, so a listener that served
    // them in turn would answer long after it.
    EXPECT_EQ(testing::loopback_exchange_on(browser, sign_in_request(ticket), kReadLimit).answer, answer_of(ReturnAnswer::SignedIn));
    // The code that arrives is the browser's, not the dribbled one, since the browser's request is
    // the one answered.
    EXPECT_TRUE(pump_until([&] { return tab_address() == shared::portal_origin() + "/auth/app-return?code=code-1234_ok"; }));
}

// The time limit covers the whole head, not each read: a peer that keeps sending without ever
// finishing is cut off.
TEST_F(LoopbackReturn, AHeadNotFinishedInTimeIsClosedWithoutAnAnswer)
{
    // A sign-in listener is used, so a cut-off head can be told apart from an answered one by the
    // 302 it would get.
    auto const ticket = listen(ReturnMode::SignIn);
    int const fd = testing::loopback_connect(ticket.port);
    ASSERT_GE(fd, 0);
    auto const request = sign_in_request(ticket);
    // Everything but the blank line's last two bytes.
    auto const dribbled = testing_support::dribble_until_closed(fd, std::string_view(request).substr(0, request.size() - 2), kReadLimit + 3s);
    ::close(fd);
    // The listener closed the connection within kReadLimit plus three seconds and sent nothing
    // back.
    EXPECT_TRUE(dribbled.closed);
    EXPECT_EQ(dribbled.heard, "");
    // The cut-off peer did not end the listener: a proper request afterwards still completes.
    EXPECT_EQ(testing::loopback_exchange(ticket.port, sign_in_request(ticket)).answer, answer_of(ReturnAnswer::SignedIn));
}

TEST_F(LoopbackReturn, APeerOutsideTheLoopbackGetsNoAnswer)
{
    auto const ticket = listen(ReturnMode::SignIn);
    // Another loopback address is still the loopback.
    auto const from_127_0_0_2 = testing::loopback_exchange(ticket.port, get("/", host_of(ticket)), 8000ms, "127.0.0.2");
    ASSERT_TRUE(from_127_0_0_2.connected);
    EXPECT_EQ(from_127_0_0_2.answer, answer_of(ReturnAnswer::NotFound));

    // Another address of this machine, used below as the source of the connection. Without one,
    // the rest of the test is skipped.
    auto const outside = testing::non_loopback_ipv4();
    if (!outside)
        GTEST_SKIP() << "this machine has no address outside the loopback";
    // A valid request from outside the loopback gets no bytes at all, and the listener keeps
    // waiting for the real return, as the next line shows.
    auto const exchange = testing::loopback_exchange(ticket.port, sign_in_request(ticket), 1000ms, *outside);
    ASSERT_TRUE(exchange.connected) << "could not reach 127.0.0.1 from " << *outside;
    EXPECT_EQ(exchange.answer, "");
    EXPECT_EQ(testing::loopback_exchange(ticket.port, sign_in_request(ticket)).answer, answer_of(ReturnAnswer::SignedIn));
}

// Starting a second listener closes the first one's port within two seconds.
TEST_F(LoopbackReturn, ANewerListenerOfEitherKindEndsTheOlder)
{
    auto const first = listen(ReturnMode::SignIn);
    auto const second = listen(ReturnMode::SignIn);
    EXPECT_TRUE(pump_until([&] { return testing::loopback_port_closed(first.port); }, 2s));
    // The older ticket's state is worth nothing at the newer port.
    EXPECT_EQ(testing::loopback_exchange(second.port, sign_in_request(first)).answer, answer_of(ReturnAnswer::NotFound));

    // A listener of the other mode ends the older one too, and it is still the newest that
    // answers.
    auto const third = listen(ReturnMode::Connection);
    EXPECT_TRUE(pump_until([&] { return testing::loopback_port_closed(second.port); }, 2s));
    EXPECT_EQ(testing::loopback_exchange(third.port, connect_request(third)).answer, answer_of(ReturnAnswer::Connected));
}

// The limit follows the program's clock, m_clock, not wall time.
TEST_F(LoopbackReturn, AListenerEndsAfterSixHundredSecondsOnTheProgramsClock)
{
    auto const ticket = listen(ReturnMode::SignIn);
    // 100 ms short of 600 seconds. The real 250 ms sleep gives the listener a chance to close if
    // it were going to, and the port must stay open.
    m_clock->advance(599'900ms);
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(testing::loopback_port_closed(ticket.port));
    // This reaches 600 seconds, and the port must close within two seconds.
    m_clock->advance(100ms);
    EXPECT_TRUE(pump_until([&] { return testing::loopback_port_closed(ticket.port); }, 2s));
    pump();
    // An expired listener leaves the tab on /crm.
    EXPECT_EQ(tab_address(), shared::portal_origin() + "/crm");
}

// No tab is labelled tab-9, so the return opens a new tab, labelled tab-2, at the next path.
TEST_F(LoopbackReturn, AReturnForATabThatIsGoneOpensANewTab)
{
    auto const ticket = listen(ReturnMode::Connection, "tab-9");
    EXPECT_EQ(testing::loopback_exchange(ticket.port, connect_request(ticket, "&next=%2Fsettings")).answer,
        answer_of(ReturnAnswer::Connected));
    // The tab joins the strip before its view is built and given the address.
    EXPECT_TRUE(pump_until([&] { return strip().size() == 2 && !tab_address("tab-2").empty(); }));
    EXPECT_EQ(tab_address("tab-2"), shared::portal_origin() + "/settings");
    EXPECT_EQ(tab_address("tab-1"), shared::portal_origin() + "/crm");
}

TEST_F(LoopbackReturn, ATabThatLeftThePortalIsOnlyActivated)
{
    // The second tab becomes the active one, and tab-1 then leaves the portal. The sign-in return
    // for tab-1 should only bring it to the front.
    ASSERT_TRUE(tabs::open_tab(app(), "/crm/2", true).has_value());
    app().navigate_view("tab-1", "https://example.com/");
    pump();
    auto const ticket = listen(ReturnMode::SignIn);
    EXPECT_EQ(testing::loopback_exchange(ticket.port, sign_in_request(ticket)).answer, answer_of(ReturnAnswer::SignedIn));
    EXPECT_TRUE(pump_until([&] { return active() == 1u; }));
    pump();
    // The tab's non-portal address is left as it was; the code is not loaded into it.
    EXPECT_EQ(tab_address(), "https://example.com/");
}

// Uses no fixture: a bare TestApp with sign-in and web-view policies managed, so the App's
// destruction can be timed directly.
TEST(LoopbackListener, EndsWithTheApp)
{
    auto test = testing_support::TestApp::create();
    manage_signin(*test.app);
    shared::manage_web_view_policies(*test.app);
    auto ticket = start_listener(*test.app, "tab-1", ReturnMode::SignIn);
    ASSERT_TRUE(ticket.has_value());
    auto const port = (*ticket)["port"].get<std::uint16_t>();
    EXPECT_FALSE(testing::loopback_port_closed(port));
    // Destroying the App must close the listener's port. The port is polled every 10 ms for up to
    // two seconds.
    test.app.reset();
    auto const deadline = std::chrono::steady_clock::now() + 2s;
    while (!testing::loopback_port_closed(port) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testing::loopback_port_closed(port));
}

// The path must start with exactly one slash and be at most 2000 bytes: "/" plus 1999 bytes passes
// and "/" plus 2000 fails. Backslashes are refused. /auth is refused in any case, whether alone or
// followed by ?, # or /. Blanks, control bytes and the listed Unicode spaces and separators are
// refused, while other UTF-8 passes.
TEST(ReturnRequest, SafeNextPaths)
{
    struct Case {
        std::string path;
        bool safe;
    };
    Case const cases[] = {
        { "/", true },
        { "/crm?x=1#y", true },
        { "/authors", true },
        { "/au", true },
        { "/" + std::string(1999, 'a'), true },
        { "/" + std::string(2000, 'a'), false },
        { "", false },
        { "crm", false },
        { "//evil", false },
        { "/a\\b", false },
        { "/auth", false },
        { "/AUTH", false },
        { "/Auth/x", false },
        { "/auth?x", false },
        { "/auth#x", false },
        { "/a b", false },
        { "/a\tb", false },
        { "/a\x7f", false },
        { "/a\xc2\x85", false },     // U+0085
        { "/a\xc2\xa0", false },     // U+00A0
        { "/a\xe3\x80\x80", false },  // U+3000
        { "/a\xe2\x80\xa8", false },  // U+2028
        { "/caf\xc3\xa9", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_safe_next(c.path), c.safe);
    }
}

// Every answer ends with no-store, a zero Content-Length and Connection: close. The two 302s
// differ only in the done value of their Location under the given origin.
TEST(ReturnRequest, AnswersCarryExactlyTheirHeaders)
{
    EXPECT_EQ(return_answer_text(ReturnAnswer::NotFound, "https://portal.test"),
        "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(return_answer_text(ReturnAnswer::SignedIn, "https://portal.test"),
        "HTTP/1.1 302 Found\r\nLocation: https://portal.test/auth/app-return?done=1\r\nCache-Control: no-store\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(return_answer_text(ReturnAnswer::Connected, "https://portal.test"),
        "HTTP/1.1 302 Found\r\nLocation: https://portal.test/auth/app-return?done=connect\r\nCache-Control: no-store\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace quillmont::signin
