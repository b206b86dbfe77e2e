// Tabs on real headless Chromium: the opening page hands a view over to its target once the
// target's site answers, waits while it does not and recovers when it comes back; the limit of
// twelve; one tab view shown at a time.
#include "support/program_window.h"

#include "platform/app/app.h"
#include "platform/files/save_whole.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "tabs/tab_target.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillmont::tabs {
namespace {

using namespace std::chrono_literals;

// A web site on the loopback that can go away and come back on the same port.
class LoopbackSite {
public:
    LoopbackSite()
    {
        listen_on(0);
        stop();
    }
    ~LoopbackSite() { stop(); }

    int port() const { return m_port; }
    // Probes of the opening page that reached the site.
    int probes() const { return m_probes; }
    std::string address(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    void start() { listen_on(m_port); }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
        for (auto& client : m_clients)
            client.join();
        m_clients.clear();
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

private:
    void listen_on(int port)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        ASSERT_EQ(::listen(m_socket, 16), 0);
        socklen_t length = sizeof where;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&where), &length);
        m_port = ntohs(where.sin_port);
        m_running = true;
        m_thread = std::thread([this] { serve(); });
    }

    void serve()
    {
        while (m_running) {
            pollfd waiting { m_socket, POLLIN, 0 };
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            // Each connection on its own thread: the browser keeps idle sockets open that send nothing.
            m_clients.emplace_back([this, client] { answer(client); });
        }
    }

    void answer(int client)
    {
        timeval limit { 2, 0 };
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char request[4096];
        auto const got = ::recv(client, request, sizeof request - 1, 0);
        if (got > 0) {
            request[got] = 0;
            if (std::string_view(request).starts_with("GET /favicon.ico?t="))
                ++m_probes;
            std::string const body = "<!doctype html><title>Loopback site</title><p id=site>The site</p>";
            std::string const reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nConnection: close\r\n"
                                      "Content-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(client);
    }

    std::vector<std::thread> m_clients;
    std::atomic<int> m_probes { 0 };
    int m_socket { -1 };
    int m_port { 0 };
    std::atomic<bool> m_running { false };
    std::thread m_thread;
};

class TabsInBrowser : public testing::ProgramWindowTest {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        ASSERT_NO_FATAL_FAILURE(start_program({
            .served_folders = { { shared::portal_origin(), std::string(QM_FIXTURES) + "/tabs-portal" } },
            // The stand-in web site lives on the loopback, which the browser otherwise keeps from pages
            // of other address spaces; a site on the internet needs no such switch.
            .browser_args = { "--disable-features=LocalNetworkAccessChecks" },
            .admit_all = true,
            // What the start_path command answers: the view's recorded target as a full address.
            .command_handler = [](platform::App& app, platform::CommandCall call) {
                if (call.name() != "start_path")
                    return false;
                auto const caller = call.invoke_caller_view();
                auto const target = caller ? start_path_target(app.state_of<StartPath>(), caller->label) : std::nullopt;
                auto const address = target ? parse_tab_target(*target) : std::nullopt;
                call.reply(address ? address->href() : shared::portal_origin() + "/");
                return true;
            },
        }));
    }

    bool view_shows(std::string const& label, std::string const& address)
    {
        return app().view_url(label) == address;
    }

    // A restored tab whose opening page is to open `target`.
    std::string open_on_opening_page(std::string const& target)
    {
        auto const restored = restore_tabs(app(), shared::Settings { .tabs = { { .path = "/crm" } } }, std::nullopt);
        remember_start_path(app().state_of<StartPath>(), restored.label, target);
        auto attached = attach_restored_view(app(), restored);
        EXPECT_TRUE(attached.has_value());
        relayout_main(app());
        app().show_view(restored.label);
        return restored.label;
    }
};

TEST_F(TabsInBrowser, OpeningPageLoadsThePortalTargetOnceItsOriginAnswers)
{
    auto const label = open_on_opening_page("/crm");
    ASSERT_TRUE(wait_for([&] { return view_shows(label, shared::portal_origin() + "/crm"); }))
        << app().view_url(label).value_or("no view") << " "
        << evaluate(label, "location.href + ' waiting=' + (document.getElementById('waiting') && !document.getElementById('waiting').hidden) + ' ' + document.readyState").dump();
    ASSERT_TRUE(wait_for([&] { return evaluate(label, "document.getElementById('portal-page') ? document.getElementById('portal-page').textContent : ''") == "Portal CRM"; }));
    // A replacement: the opening page is not in the view's history.
    auto const history = engine().devtools_call(label, "Page.getNavigationHistory", platform::Json::object(), 5s);
    ASSERT_TRUE(history.has_value()) << history.error();
    for (auto const& entry : (*history)["entries"])
        EXPECT_EQ(entry.value("url", std::string()).find("index.html"), std::string::npos) << entry.dump();
}

TEST_F(TabsInBrowser, OpeningPageWaitsForAWebSiteAndRecoversWhenItComesBack)
{
    LoopbackSite site;
    auto const target = site.address("/page");
    auto const label = open_on_opening_page(target);
    // The addresses the page asks its frame to go to, as the browser reports them.
    auto requested_mutex = std::make_shared<std::mutex>();
    auto requested = std::make_shared<std::vector<std::string>>();
    engine().subscribe_devtools_event(label, "Page.frameRequestedNavigation", [requested_mutex, requested](platform::Json const& params) {
        std::lock_guard lock(*requested_mutex);
        requested->push_back(params.value("url", std::string()));
    });
    auto const waiting_shown = [&] {
        return evaluate(label, "!document.getElementById('waiting').hidden && document.getElementById('opening').hidden") == true;
    };
    ASSERT_TRUE(wait_for(waiting_shown));
    EXPECT_EQ(evaluate(label, "document.querySelector('#waiting h1').textContent"), "Waiting for the internet");
    EXPECT_EQ(evaluate(label, "document.querySelector('#waiting p').textContent"), "Quillmont opens by itself as soon as you are back online.");
    EXPECT_EQ(evaluate(label, "document.getElementById('retry').textContent"), "Try again now");
    EXPECT_EQ(evaluate(label, "document.getElementById('opening').getAttribute('aria-label')"), "Opening Quillmont");
    EXPECT_EQ(evaluate(label, "document.title"), "Quillmont");
    // The styles carry the nonce: an unstyled page would show the spinner ring without its size.
    EXPECT_EQ(evaluate(label, "getComputedStyle(document.body).backgroundColor"), "rgb(248, 250, 252)");

    // Several triggers at once while the site is still away: the page keeps waiting, with one retry
    // loop. The page's timers and probes are counted from here: a retry is a 4 s timer, a probe a
    // fetch.
    ASSERT_EQ(evaluate(label, R"JS((() => {
        const set = window.setTimeout, clear = window.clearTimeout, fetchFn = window.fetch;
        window.__retries = new Set();
        window.__probes = 0;
        window.fetch = function (...args) { ++window.__probes; return fetchFn.apply(this, args); };
        window.setTimeout = function (fn, delay, ...rest) {
          if (delay !== 4000) return set(fn, delay, ...rest);
          const id = set(() => { window.__retries.delete(id); fn(); }, delay);
          window.__retries.add(id);
          return id;
        };
        window.clearTimeout = function (id) { window.__retries.delete(id); return clear(id); };
        return true;
    })())JS"), true);
    evaluate(label, "for (let i = 0; i < 5; ++i) window.dispatchEvent(new Event('online')); document.getElementById('retry').click(); true");
    ASSERT_TRUE(wait_for([&] { return waiting_shown() && evaluate(label, "window.__retries.size") == 1; }));
    auto const probes_at = [&] {
        auto const probes = evaluate(label, "window.__probes");
        return probes.is_number() ? probes.get<int>() : -1;
    };
    int const probes_before = probes_at();
    // Over two retry periods: never more than one retry pending, and one probe per period at most
    // (six loops would probe six times as often).
    int most_pending = 0;
    auto const watch_until = std::chrono::steady_clock::now() + 9s;
    (void)wait_for([&] {
        auto const pending = evaluate(label, "window.__retries.size");
        if (pending.is_number())
            most_pending = std::max(most_pending, pending.get<int>());
        return std::chrono::steady_clock::now() >= watch_until;
    }, 15s);
    EXPECT_EQ(most_pending, 1);
    EXPECT_LE(probes_at() - probes_before, 3);
    // The loop goes on: another probe comes, however slow this machine is.
    ASSERT_TRUE(wait_for([&] { return probes_at() > probes_before; }, 30s));
    ASSERT_TRUE(wait_for(waiting_shown));

    site.start();
    // The site is on another origin than the page and the portal: only the opening page's own
    // policy lets the probe through. Once it answered, the page hands the view over to the target.
    ASSERT_TRUE(wait_for([&] { return site.probes() > 0; }, 30s));
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(*requested_mutex);
        return std::ranges::find(*requested, target) != requested->end();
    }));
}

TEST_F(TabsInBrowser, TwelveTabsOpenTheThirteenthIsRefusedAndOneViewShows)
{
    for (int i = 0; i < 12; ++i) {
        auto opened = open_tab(app(), "/crm", true);
        ASSERT_TRUE(opened.has_value()) << opened.error();
    }
    auto refused = open_tab(app(), "/crm", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "too many tabs");
    {
        auto tabs = lock_tabs(app());
        EXPECT_EQ(tabs->tabs.size(), 12u);
        EXPECT_EQ(fresh_notice(*tabs, app().clock().now()), "12 tabs are open, the most at once. Close one to open another.");
    }
    EXPECT_FALSE(app().view_by_label("tab-13"));

    for (std::uint32_t id : { 3u, 12u, 1u }) {
        SCOPED_TRACE(id);
        activate_tab(app(), id);
        ASSERT_TRUE(wait_for([&] {
            for (std::uint32_t other = 1; other <= 12; ++other) {
                auto const view = app().view_by_label(tab_label(other));
                if (!view || view->visible != (other == id))
                    return false;
            }
            return true;
        }));
        ASSERT_TRUE(wait_for([&] { return evaluate(tab_label(id), "document.getElementById('portal-page') !== null") == true; }));
        EXPECT_EQ(app().view_by_label(tab_label(id))->bounds, (platform::Rect { 0, 42, 1360, 838 }));
    }
    // What the window shows, for a person to look at: the title bar above the page of tab 1, the
    // last one made active.
    expect_main_window_picture("tabs-main-window.png");
}

}  // namespace
}  // namespace quillmont::tabs
