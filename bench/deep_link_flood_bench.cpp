// The portal's own command calls while another program of the user floods the running program
// with second starts, each carrying as many deep links as one second start's message holds.
//
// The program is the real one on real Chromium (build_app, the fixture portal served for the
// portal origin), with the instance socket a start claims: the flood comes through that socket
// as second starts do, and from there takes the program's own way (the listener's thread, the UI
// thread's second-start and deep-link events, the links' thread, the portal tab). Meanwhile the
// portal page times its own `attention` calls, as its init script makes them.
//
//   one iteration per repetition:
//     quiet_ms, quiet_p99_ms, quiet_max_ms        the portal's calls, no flood
//     flooded_ms, flooded_p99_ms, flooded_max_ms  the same from the flood's first start until
//                                 every link it brought has been opened or dropped, and the page
//                                 has run what it was sent
//     flooded_p99_over_quiet      goal: at most 2
//     starts, links_per_start     the flood: second starts acknowledged, links in each
//     links_clicked               the links whose click the portal page ran
//     flood_s                     from the first start until the links' thread had nothing left
//     page_behind_ms              from then until the page answered: what it still had to run
//     load1, load5                /proc/loadavg when the flood ended
//
// FLOOD_STARTS sets the number of second starts (200; 5 in a short run), FLOOD_LINKS the links in
// each (1888, within what one second start may send), FLOOD_PATH the start of
// their paths ("/crm/", then a digit, so each link is another page; "//x" is a path every link
// is refused for, which leaves only the second starts' own work). Side by side with another
// build: bench/deep_link_flood_side_by_side.sh.
#include "bench_main.h"
#include "call_figures.h"
#include "page_load_watch.h"
#include "running_program.h"

#include "main/deep_links.h"
#include "platform/desktop/single_instance.h"
#include "platform/files/known_folders.h"
#include "tabs/tabs.h"

#include "build_settings.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quillmont;
using bench::Clock;
using bench::figures_of;
using bench::load_average;
using namespace std::chrono_literals;
using platform::Json;

constexpr auto kLimit = 60s;
int links_per_start()
{
    if (char const* value = std::getenv("FLOOD_LINKS"); value && *value)
        return std::max(1, std::atoi(value));
    return 1888;
}

int flood_starts()
{
    if (char const* value = std::getenv("FLOOD_STARTS"); value && *value)
        return std::max(1, std::atoi(value));
    return bench::short_run() ? 5 : 200;
}

int quiet_calls() { return bench::short_run() ? 20 : 200; }

// The portal page's own call, as its init script makes it: a round trip to the UI thread.
constexpr char kCall[] = "__QM_INVOKE__('attention', { kind: 'clear' })";

// One second start's message: the program's path, then the links, each to another portal page.
std::string flood_message()
{
    platform::SecondStart start;
    start.args.push_back("quillmont");
    char const* path = std::getenv("FLOOD_PATH");
    for (int i = 0; i < links_per_start(); ++i)
        start.args.push_back(std::string("quillmont://open?path=") + (path ? path : "/crm/") + std::to_string(i % 10));
    start.cwd = "/";
    return platform::second_start_message(start);
}

// Hands one second start over as a later start of the program does; true once acknowledged.
bool send_second_start(std::filesystem::path const& socket_path, std::string const& message)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const text = socket_path.string();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval limit { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0;
    for (std::size_t sent = 0; ok && sent < message.size();) {
        auto const n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && ::shutdown(fd, SHUT_WR) == 0;
    char answer[16] {};
    std::size_t got = 0;
    while (ok && got < sizeof answer - 1) {
        auto const n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok && std::string_view(answer, got) == "ok\n";
}

// The running program, built on first use so that listing the benchmarks starts nothing.
class Session {
public:
    static Session& get()
    {
        static Session session;
        return session;
    }
    static void end() { get().stop(); }

    std::optional<std::string> const& failure()
    {
        if (!m_started)
            start();
        return m_failure;
    }

    // The value of `script` in the portal tab's page, a promise awaited.
    std::expected<Json, std::string> evaluate(std::string const& script, std::chrono::milliseconds limit = kLimit)
    {
        auto answer = m_program.app().engine().devtools_call(m_portal, "Runtime.evaluate",
            Json { { "expression", script }, { "awaitPromise", true }, { "returnByValue", true } }, limit);
        if (!answer)
            return std::unexpected("Runtime.evaluate: " + answer.error().text);
        if (answer->contains("exceptionDetails"))
            return std::unexpected("the script threw: " + (*answer)["exceptionDetails"].dump());
        return (*answer)["result"].value("value", Json());
    }

    std::filesystem::path const& socket_path() const { return m_socket; }

    // True once no link waits or is being opened.
    bool links_settled()
    {
        auto& queue = m_program.app().state_of<DeepLinkQueue>();
        std::lock_guard lock(queue.mutex);
        return !queue.worker_running && queue.pending == 0;
    }

private:
    void start()
    {
        m_started = true;
        // The instance socket is claimed below as the single instance plugin claims it.
        if ((m_failure = m_program.build("qm-link-flood-home")) || (m_failure = m_program.start()))
            return;
        auto& app = m_program.app();
        auto const folder = platform::runtime_dir(app.context().identity.identifier);
        m_socket = folder / "instance.sock";
        auto claim = platform::claim_single_instance(folder, platform::SecondStart { { "quillmont" }, "/" },
            platform::one_start_per_turn(app, on_second_instance));
        if (!claim || claim->role != platform::InstanceRole::First) {
            m_failure = "the instance was not claimed" + (claim ? std::string() : ": " + claim.error());
            return;
        }
        m_listener = std::move(claim->listener);
        // The first tab's portal page, loaded, with the bridge in place.
        auto const deadline = Clock::now() + 120s;
        while (Clock::now() < deadline) {
            if (auto label = tabs::active_tab_label(app)) {
                m_portal = *label;
                auto ready = evaluate("location.host === '" + std::string(build::kPortalHost)
                        + "' && document.readyState === 'complete' && typeof __QM_INVOKE__ === 'function'",
                    5s);
                if (ready && *ready == Json(true))
                    break;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (Clock::now() >= deadline)
            m_failure = "the portal tab did not load";
    }

    void stop()
    {
        m_listener.reset();
        m_program.stop();
    }

    bool m_started { false };
    std::optional<std::string> m_failure;
    std::filesystem::path m_socket;
    std::string m_portal;
    std::unique_ptr<platform::InstanceListener> m_listener;
    bench::RunningProgram m_program;
};

void PortalCallsWhileSecondStartsFloodLinks(benchmark::State& state)
{
    auto& session = Session::get();
    if (auto const& failure = session.failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    auto const message = flood_message();
    if (message.size() > platform::kSecondStartMessageLimit) {
        state.SkipWithError("the flood's message is larger than a second start may send");
        return;
    }
    for (auto _ : state) {
        auto quiet = session.evaluate("(async () => { const times = []; for (let i = 0; i < " + std::to_string(quiet_calls())
            + "; i++) { const t = performance.now(); await " + kCall + "; times.push(performance.now() - t); } return times; })()");
        if (!quiet) {
            state.SkipWithError(("quiet calls: " + quiet.error()).c_str());
            return;
        }
        // The page calls on until told to stop; the stop is read between two calls.
        auto started = session.evaluate("window.__floodCalls = { times: [], stop: false, done: null, clicks: 0 };"
                                        " addEventListener('popstate', () => { if (window.__floodCalls) window.__floodCalls.clicks++; });"
                                        " window.__floodCalls.done = (async () => { const f = window.__floodCalls;"
                                        " while (!f.stop) { const t = performance.now(); await "
            + std::string(kCall) + "; f.times.push(performance.now() - t); } })(); true");
        if (!started) {
            state.SkipWithError(("starting the portal's calls: " + started.error()).c_str());
            return;
        }
        auto const flood_start = Clock::now();
        int acknowledged = 0;
        for (int i = 0; i < flood_starts(); ++i)
            acknowledged += send_second_start(session.socket_path(), message) ? 1 : 0;
        // Every link taken has been opened or dropped.
        while (!session.links_settled() && Clock::now() - flood_start < 600s)
            std::this_thread::sleep_for(5ms);
        auto const settled = Clock::now();
        auto const flood_s = std::chrono::duration<double>(settled - flood_start).count();
        auto flooded = session.evaluate("window.__floodCalls.stop = true;"
                                        " window.__floodCalls.done.then(() => ({ times: window.__floodCalls.times, clicks: window.__floodCalls.clicks }))");
        auto const page_behind_ms = bench::ms_between(settled, Clock::now());
        if (!flooded) {
            state.SkipWithError(("the portal's calls during the flood: " + flooded.error()).c_str());
            return;
        }
        auto const [load1, load5] = load_average();
        auto const q = figures_of(*quiet);
        auto const f = figures_of((*flooded)["times"]);
        state.SetIterationTime(flood_s);
        state.counters["quiet_ms"] = q.mean;
        state.counters["quiet_p99_ms"] = q.p99;
        state.counters["quiet_max_ms"] = q.max;
        state.counters["flooded_ms"] = f.mean;
        state.counters["flooded_p99_ms"] = f.p99;
        state.counters["flooded_max_ms"] = f.max;
        state.counters["flooded_calls"] = static_cast<double>(f.count);
        state.counters["flooded_p99_over_quiet"] = q.p99 > 0 ? f.p99 / q.p99 : 0;
        state.counters["starts"] = acknowledged;
        state.counters["links_per_start"] = links_per_start();
        state.counters["flood_s"] = flood_s;
        state.counters["page_behind_ms"] = page_behind_ms;
        state.counters["links_clicked"] = (*flooded).value("clicks", 0);
        state.counters["load1"] = load1;
        state.counters["load5"] = load5;
        if (acknowledged != flood_starts()) {
            state.SkipWithError("a second start was not acknowledged");
            return;
        }
    }
}

BENCHMARK(PortalCallsWhileSecondStartsFloodLinks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    // The program ends before static destruction, while its threads can still join.
    return bench::run_benchmarks(std::move(args), { .repetitions = 4, .finish = Session::end });
}
