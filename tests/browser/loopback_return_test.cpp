// The loopback return on real headless Chromium: a portal tab asks for a listener through the init
// script's handle, the test plays the person's browser coming back to it over a plain socket, and
// the tab that asked loads the returned page.
#include "shared/web_view_policies.h"
#include "support/browser_app.h"
#include "support/program_gate.h"
#include "support/loopback_client.h"

#include "alerts/alerts.h"
#include "main/dispatch.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "side/side.h"
#include "tabs/side_hookup.h"
#include "signin/slot.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tools/tools.h"
#include "numbers/numbers.h"

#include <gtest/gtest.h>

namespace quillmont::testing {
namespace {

// Each test gets default saved settings, the tab strip, sign-in, alert and tool states, and a
// started app. It also gets a 1360×880 main window with a 42-pixel bar view across its top.
class LoopbackReturnInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        auto& app = m_browser.app();
        shared::save_settings(app, shared::Settings {});
        manage_tab_strip_states(app);
        signin::manage_signin(app);
        alerts::manage_alerts(app);
        tools::manage_tools(app, tools_links());
        // The program's own dispatch for what these pages call.
        for (auto const* name : { "start_path", "sign_in_listen", "return_listen", "tab" })
            m_browser.on_command(name, [&app](platform::CommandCall& call) { dispatch_command(app, std::move(call)); });
        auto started = m_browser.start();
        ASSERT_TRUE(started.has_value()) << started.error();
        // The lambda runs on the app's thread, and post_and_wait waits for it. The outer result
        // fails if posting failed; the inner one fails if creating the window or the bar failed.
        // Both are checked below.
        auto made = app.post_and_wait<std::expected<void, std::string>>([&app]() -> std::expected<void, std::string> {
            if (auto window = app.create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }); !window)
                return window;
            return app.build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 1360, 42 } });
        });
        ASSERT_TRUE(made && made->has_value());
    }

    void TearDown() override
    {
        // The Slot's generation is advanced only when the app holds a Slot; the has<> check comes
        // before state_of.
        if (m_browser.app().state().has<signin::Slot>())
            m_browser.app().state_of<signin::Slot>().generation += 1;
    }

    // A portal tab at the page that starts a return, with the program's init script in it.
    std::string open_portal_tab()
    {
        // If opening fails, index 0's label is used after the failure is recorded. The wait needs
        // the portal origin, the init script's portalBegin and __QM_DESKTOP__, and a complete
        // document.
        auto opened = tabs::open_tab(m_browser.app(), "/auth/app-return", true);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
        auto const label = tabs::tab_label(opened.value_or(0));
        EXPECT_TRUE(m_browser.wait_for_script(label,
            "location.origin === " + Json(shared::portal_origin()).dump() + " && typeof window.portalBegin === 'function'"
            " && !!window.__QM_DESKTOP__ && document.readyState === 'complete'"));
        return label;
    }

    struct Ticket {
        std::uint16_t port { 0 };
        std::string state;
    };

    Ticket ask_for_listener(std::string const& label, char const* kind)
    {
        // portalBegin returns an object with port and state. On any failure a zero-port Ticket
        // comes back, and the tests stop on ASSERT_NE.
        auto ticket = m_browser.evaluate(label, std::string("window.portalBegin('") + kind + "')");
        EXPECT_TRUE(ticket.has_value()) << (ticket ? "" : ticket.error());
        if (!ticket || !ticket->is_object())
            return {};
        return { (*ticket)["port"].get<std::uint16_t>(), (*ticket)["state"].get<std::string>() };
    }

    static std::string browser_request(Ticket const& ticket, std::string const& query)
    {
        // The request looks like a browser's: the query comes first with state appended, and Host
        // names the loopback port.
        return "GET /return?" + query + "&state=" + ticket.state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ticket.port)
            + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n";
    }

    static std::string redirect_to(std::string const& done)
    {
        // A good return gets a 302 to the portal's /auth/app-return carrying done, with an empty
        // body and the connection closed.
        return "HTTP/1.1 302 Found\r\nLocation: " + shared::portal_origin() + "/auth/app-return?done=" + done
            + "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

    BrowserApp m_browser;
};

TEST_F(LoopbackReturnInBrowser, ASignInCodeComesBackIntoTheTabThatAsked)
{
    auto const label = open_portal_tab();
    auto const ticket = ask_for_listener(label, "signin");
    ASSERT_NE(ticket.port, 0);
    // The state the tab was handed is 48 characters long.
    EXPECT_EQ(ticket.state.size(), 48u);

    // The listener answers done=1. The tab's address then keeps the code and sb_flow_id but not
    // state, and the port closes after that one accepted return.
    auto const exchange = loopback_exchange(ticket.port, browser_request(ticket, "code=Code_from-browser&sb_flow_id=flow-1234"));
    ASSERT_TRUE(exchange.connected);
    EXPECT_EQ(exchange.answer, redirect_to("1"));

    EXPECT_TRUE(m_browser.wait_for_script(label,
        "portal.log.some(e => e.kind === 'app-return' && e.detail.code === 'Code_from-browser' && e.detail.flow === 'flow-1234')"));
    EXPECT_EQ(m_browser.evaluate(label, "location.pathname + location.search").value_or(Json()),
        "/auth/app-return?code=Code_from-browser&sb_flow_id=flow-1234");
    EXPECT_TRUE(wait_until([&] { return loopback_port_closed(ticket.port); }));
}

TEST_F(LoopbackReturnInBrowser, AConnectionsNextPageComesBackAfterARefusedAttempt)
{
    auto const label = open_portal_tab();
    auto const ticket = ask_for_listener(label, "connect");
    ASSERT_NE(ticket.port, 0);

    // A page that tries to send the tab to a sign-in address is refused, and the listener waits on.
    EXPECT_EQ(loopback_exchange(ticket.port, browser_request(ticket, "kind=done&next=%2Fauth%2Fapp-return%3Fcode%3Dplanted")).answer,
        "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(loopback_exchange(ticket.port, browser_request(ticket, "kind=done&next=%2Fcrm%3Ffrom%3Dconnect")).answer, redirect_to("connect"));
    EXPECT_TRUE(m_browser.wait_for_script(label, "location.pathname === '/crm' && location.search === '?from=connect'"));
}

}  // namespace
}  // namespace quillmont::testing
