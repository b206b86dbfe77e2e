// Tabs on real headless Chromium: the opening page hands a view over to its target once the
// target's site answers, waits while it does not and recovers when it comes back; the limit of
// twelve; one tab view shown at a time.
#include "main/shared/web_view_policies.h"
#include "support/browser_app.h"

#include "build_settings.h"
#include "main/context.h"
#include "main/shared/address_rules.h"
#include "main/shared/settings.h"
#include "platform/app/app.h"
#include "platform/app/display.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "platform/files/png.h"
#include "platform/files/read_whole.h"
#include "platform/files/save_whole.h"
#include "side/side.h"
#include "tabs/side_hookup.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/start_path.h"
#include "tabs/tab_target.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "numbers/numbers.h"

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

// Page colours pass through the compositor; a step of rounding is not a wrong colour.
bool close_to(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((actual >> shift) & 0xff) - static_cast<int>((expected >> shift) & 0xff)) > 3)
            return false;
    return true;
}

class TabsInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        save_settings(Settings {});
        auto context = generate_context(platform::AssetTable(platform::embedded_files()));
        context.admit = [](std::string const&, platform::CallerView const&) { return std::optional<std::string>(); };
        m_profile = std::filesystem::temp_directory_path() / ("qm-tabs-browser-" + std::to_string(::getpid()));
        auto engine = platform::make_chromium_engine();
        m_engine = engine.get();
        m_app = std::make_unique<platform::App>(std::move(context), std::move(engine),
            platform::EngineOptions {
                .internal_host = build::kInternalHost,
                // The stand-in web site lives on the loopback, which the browser otherwise keeps from pages
                // of other address spaces; a site on the internet needs no such switch.
                .browser_args = { "--disable-features=LocalNetworkAccessChecks" },
                .profile_dir = m_profile.string(),
                .served_folders = { { portal_origin(), std::string(QM_FIXTURES) + "/tabs-portal" } },
            });
        app().manage_state<Tabs>();
        app().manage_state<numbers::Numbers>();
        app().manage_state<MenuClosed>();
        app().manage_state<StartPath>();
        tabs::manage_side(app());
        app().manage_state<WebViewPolicyState>();
        // What the start_path command answers: the view's recorded target as a full address.
        app().set_command_handler([](platform::App& app, platform::CommandCall call) {
            if (call.name() != "start_path")
                return false;
            auto const caller = call.invoke_caller_view();
            auto const target = caller ? start_path_target(app.state_of<StartPath>(), caller->label) : std::nullopt;
            auto const address = target ? parse_tab_target(*target) : std::nullopt;
            call.reply(address ? address->href() : portal_origin() + "/");
            return true;
        });
        auto started = app().start();
        if (!started && started.error() == "the Chromium engine is not available")
            GTEST_SKIP() << started.error();
        ASSERT_TRUE(started.has_value()) << started.error();
        ASSERT_TRUE(app().create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value());
        ASSERT_TRUE(app().build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 1360, 42 } }).has_value());
    }

    void TearDown() override
    {
        if (m_app) {
            m_app->exit(0);
            m_app.reset();
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
    }

    platform::App& app() { return *m_app; }

    // Runs the UI loop until `done` holds, at most `limit`.
    bool wait_for(std::function<bool()> const& done, std::chrono::milliseconds limit = 20s)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            app().loop().run_until_idle();
            if (done())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        app().loop().run_until_idle();
        return done();
    }

    // The value of a script in a view's page, or null when it cannot be had.
    platform::Json evaluate(std::string const& label, std::string const& script)
    {
        auto answer = m_engine->devtools_call(label, "Runtime.evaluate", { { "expression", script }, { "returnByValue", true } }, 5s);
        if (!answer || !answer->contains("result"))
            return nullptr;
        return (*answer)["result"].value("value", platform::Json());
    }

    bool view_shows(std::string const& label, std::string const& address)
    {
        return app().view_url(label) == address;
    }

    // A restored tab whose opening page is to open `target`.
    std::string open_on_opening_page(std::string const& target)
    {
        auto const restored = restore_tabs(app(), Settings { .tabs = { { .path = "/crm" } } }, std::nullopt);
        remember_start_path(app().state_of<StartPath>(), restored.label, target);
        auto attached = attach_restored_view(app(), restored);
        EXPECT_TRUE(attached.has_value());
        relayout_main(app());
        app().show_view(restored.label);
        return restored.label;
    }

    std::filesystem::path m_profile;
    platform::WebViewEngine* m_engine { nullptr };
    std::unique_ptr<platform::App> m_app;
};

TEST_F(TabsInBrowser, OpeningPageLoadsThePortalTargetOnceItsOriginAnswers)
{
    auto const label = open_on_opening_page("/crm");
    ASSERT_TRUE(wait_for([&] { return view_shows(label, portal_origin() + "/crm"); }))
        << app().view_url(label).value_or("no view") << " "
        << evaluate(label, "location.href + ' waiting=' + (document.getElementById('waiting') && !document.getElementById('waiting').hidden) + ' ' + document.readyState").dump();
    ASSERT_TRUE(wait_for([&] { return evaluate(label, "document.getElementById('portal-page') ? document.getElementById('portal-page').textContent : ''") == "Portal CRM"; }));
    // A replacement: the opening page is not in the view's history.
    auto const history = m_engine->devtools_call(label, "Page.getNavigationHistory", platform::Json::object(), 5s);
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
    m_engine->subscribe_devtools_event(label, "Page.frameRequestedNavigation", [requested_mutex, requested](platform::Json const& params) {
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
        EXPECT_EQ(fresh_notice(*tabs, platform::clock().now()), "12 tabs are open, the most at once. Close one to open another.");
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
    // What the window shows: the title bar above the active tab's page, for a person to look at.
    auto const picture = std::filesystem::path(QM_FIXTURES).parent_path().parent_path() / "build" / "tabs-main-window.png";
    // Drawing waits for the UI thread, which this thread keeps running meanwhile.
    std::optional<std::expected<void, std::string>> written;
    std::mutex written_mutex;
    std::thread drawer([&] {
        auto result = platform::write_window_png(app(), "main", picture);
        std::lock_guard lock(written_mutex);
        written = std::move(result);
    });
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(written_mutex);
        return written.has_value();
    }, 60s));
    drawer.join();
    ASSERT_TRUE(written->has_value()) << (*written ? "" : written->error());
    // What the picture shows: the whole window, the title bar's light top at the left, and below
    // it the page of tab 1, the last one made active, in its teal.
    auto const bytes = platform::read_whole(picture);
    ASSERT_TRUE(bytes && *bytes);
    auto const image = platform::decode_png(**bytes);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 1360);
    EXPECT_EQ(image->height, 880);
    EXPECT_TRUE(testing::close_to(image->pixel(2, 2), platform::rgba(238, 246, 251))) << std::hex << image->pixel(2, 2);
    EXPECT_TRUE(testing::close_to(image->pixel(680, 600), platform::rgba(15, 118, 110))) << std::hex << image->pixel(680, 600);
    EXPECT_TRUE(testing::close_to(image->pixel(1359, 879), platform::rgba(15, 118, 110))) << std::hex << image->pixel(1359, 879);
}

}  // namespace
}  // namespace quillmont::tabs
