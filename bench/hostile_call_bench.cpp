// The portal's own calls while a web site floods the program with calls it may not make, on real
// Chromium. A page sends calls of 50 MB and more, one after another, each refused by the program's
// own access rules: a cross-origin frame inside a portal page (so every call it makes is refused)
// sends raw-bytes calls (PortalCallsWhileASiteFloods), or calls whose command name is itself 50 MB
// long (PortalCallsWhileASiteFloodsWithLongNames); a web site in a tab of its own, and a
// cross-origin frame in a portal page, send `capture_out` with 50 MB of bytes, as the capture
// window does with a picture (PortalCallsWhileASiteTabSendsPictures,
// PortalCallsWhileAFrameSendsPictures). Meanwhile the portal page times its own echo calls. Every
// view's DevTools messages share one pipe and one reader thread, so a call that crossed it would
// hold the portal up: the bridge's relay refuses these in the page, before they leave it.
//
//   each benchmark, one iteration:
//     quiet_ms, quiet_p99_ms, quiet_max_ms        the portal's echo round trip, the flood idle
//     flooded_ms, flooded_p99_ms, flooded_max_ms  the same while the page sends its calls
//     flooded_over_quiet, flooded_p99_over_quiet  goal: at most 2 (the slowest call is shown, not
//                                 judged: one call on a machine this busy says little)
//     hostile_calls, s_per_hostile_call   how many refused calls were answered, and how fast
//     call_mb                     one hostile call as it reaches the program (its base64 text)
//     peak_mb_over_start          VmHWM of this process during the flood, over VmRSS before it
//     peak_over_call              that over call_mb: the memory one hostile call costs (goal: at most 2)
//     load1, load5                /proc/loadavg when the flood ended
//
// Chromium's own processes are not counted: it is their page that builds the calls.
#include "support/browser_app.h"

#include "main/context.h"
#include "platform/app/app.h"

#include "bench_main.h"
#include "call_figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillmont::platform::Json;
using quillmont::testing::BrowserApp;
using quillmont::bench::figures_of;
using quillmont::bench::load_average;
using namespace std::chrono_literals;

// The flood's sizes. A short run (the test suite's) sends calls of a few MB for a few seconds: it
// shows the flood still runs and is refused, not what it costs.
struct Flood {
    // 37.5 MB of bytes travel as 50 MB of base64.
    long long hostile_bytes;
    // A picture of 50 MB, as the capture window may send one: 67 MB of base64.
    long long picture_bytes;
    long long name_length;
    int quiet_calls;
    std::chrono::milliseconds flood_for;
    int enough_hostile_calls;
};
Flood const& flood()
{
    static Flood const sizes = quillmont::bench::short_run()
        ? Flood { 1'500'000, 2'000'000, 2'000'000, 50, 2s, 2 }
        : Flood { 37'500'000, 50'000'000, 50'000'000, 200, 20s, 8 };
    return sizes;
}

// Starts VmHWM again from the current VmRSS.
bool reset_peak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// The portal page's loop: echo calls for `ms` milliseconds (or `count` calls), each timed.
std::string timed_calls(int count, long long ms)
{
    return "(async () => { const times = []; const start = performance.now();"
           " for (let i = 0; (" + std::to_string(count) + " > 0 ? i < " + std::to_string(count) + " : performance.now() - start < "
        + std::to_string(ms) + "); i++) {"
          " const t = performance.now(); const r = await __QM_INVOKE__('echo', { i });"
          " if (!r || r.i !== i) throw new Error('wrong answer ' + JSON.stringify(r));"
          " times.push(performance.now() - t); } return times; })()";
}

std::unique_ptr<BrowserApp> g_browser;

double base64_mb(long long bytes) { return static_cast<double>((bytes + 2) / 3 * 4) / 1e6; }

// Where the flooding page is: a cross-origin frame in a portal page, or a web site in a tab.
enum class FloodFrom { Frame, Tab };

// `query`: what the flooding page sends (see tests/fixtures/portal/hostile/flood.html);
// `call_mb`: one of its calls as it reaches the program.
void flood_while_portal_calls(benchmark::State& state, FloodFrom from, std::string const& query, double call_mb)
{
    if (!quillmont::testing::chromium_present()) {
        state.SkipWithError("Chromium is not installed at /usr/lib/chromium/chromium (apt-get install chromium)");
        return;
    }
    // The program's own access rules, as its start wires them in; the portal's echo is the bench's.
    auto const program = quillmont::generate_context(quillmont::platform::AssetTable({})).admit;
    // The last benchmark's program and browser go before the next start: a process keeps one log.
    g_browser.reset();
    g_browser = std::make_unique<BrowserApp>(std::vector<std::string> {}, std::map<std::string, std::string> {}, Json::object(),
        [program](std::string const& command, quillmont::platform::CallerView const& caller) -> std::optional<std::string> {
            if (command == "echo")
                return std::nullopt;
            return program(command, caller);
        });
    auto& browser = *g_browser;
    browser.on_command("echo", [](quillmont::platform::CommandCall& call) {
        if (auto const* args = std::get_if<Json>(&call.body()))
            call.reply(*args);
        else
            call.reply_error("bytes are not echoed");
    });
    auto fail = [&](std::string const& why) { state.SkipWithError(why.c_str()); };
    if (auto started = browser.start(); !started)
        return fail("starting the browser: " + started.error());
    for (auto const& label : { "portal", "site" })
        if (!browser.open_view(label, quillmont::testing::portal_url("bench.html")) || !browser.wait_loaded(label, "bench.html"))
            return fail(std::string("the view ") + label + " did not load");
    auto const page = "https://frames.quillmont.test/hostile/flood.html?" + query;
    // The flooding page posts its state to its parent: the portal page around the frame, or the
    // tab's page itself.
    std::string const keep_state = "window.flood = { ready: false, sent: 0, last: '' };"
                                   " window.addEventListener('message', e => { if (typeof e.data === 'object') Object.assign(window.flood, e.data); });";
    std::string flooder;
    if (from == FloodFrom::Frame) {
        auto framed = browser.evaluate("site", keep_state + " const f = document.createElement('iframe'); f.src = " + Json(page).dump() + ";"
                                                          " document.body.append(f); true");
        if (!framed)
            return fail("framing the flooding page: " + framed.error());
        if (!browser.wait_for_script("site", "window.flood.ready === true"))
            return fail("the flooding frame did not start");
        flooder = "document.querySelector('iframe').contentWindow";
    } else {
        if (!browser.open_view("tab-site", page) || !browser.wait_loaded("tab-site", "flood.html"))
            return fail("the flooding tab did not load");
        if (auto kept = browser.evaluate("tab-site", keep_state + " window.flood.ready = true; true"); !kept)
            return fail("watching the flooding tab: " + kept.error());
        flooder = "window";
    }
    auto const flooding = from == FloodFrom::Frame ? "site" : "tab-site";

    for (auto _ : state) {
        auto warm = browser.evaluate("portal", timed_calls(50, 0), false, 60s);
        auto quiet = browser.evaluate("portal", timed_calls(flood().quiet_calls, 0), false, 60s);
        if (!warm || !quiet)
            return fail("the quiet calls: " + (warm ? quiet.error() : warm.error()));
        auto const start_kib = quillmont::bench::status_kib("VmRSS:");
        if (!reset_peak())
            return fail("cannot reset VmHWM (/proc/self/clear_refs)");
        auto const flood_start = std::chrono::steady_clock::now();
        if (auto go = browser.evaluate(flooding, flooder + ".postMessage('flood', '*'), true"); !go)
            return fail("starting the flood: " + go.error());
        // The portal calls on while the frame sends; the flood must have begun before they count.
        if (!browser.wait_for_script(flooding, "window.flood.sent >= 1", 120s))
            return fail("the first hostile call was never answered");
        auto flooded = browser.evaluate("portal",
            timed_calls(0, flood().flood_for.count()), false, 600s);
        (void)browser.wait_for_script(flooding, "window.flood.sent >= " + std::to_string(flood().enough_hostile_calls), 5s);
        auto sent = browser.evaluate(flooding, "window.flood.sent");
        auto last = browser.evaluate(flooding, "window.flood.last");
        (void)browser.evaluate(flooding, flooder + ".postMessage('stop', '*'), true");
        auto const flood_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_start).count();
        auto const peak_kib = quillmont::bench::status_kib("VmHWM:");
        auto const [load1, load5] = load_average();
        if (!flooded)
            return fail("the flooded calls: " + flooded.error());
        auto const q = figures_of(*quiet);
        auto const f = figures_of(*flooded);
        double const hostile = sent && sent->is_number() ? sent->get<double>() : 0;
        double const peak_mb = static_cast<double>(peak_kib - start_kib) * 1024.0 / 1e6;
        state.SetIterationTime(flood_s);
        state.counters["quiet_ms"] = q.mean;
        state.counters["quiet_p99_ms"] = q.p99;
        state.counters["quiet_max_ms"] = q.max;
        state.counters["flooded_ms"] = f.mean;
        state.counters["flooded_p99_ms"] = f.p99;
        state.counters["flooded_max_ms"] = f.max;
        state.counters["flooded_over_quiet"] = q.mean > 0 ? f.mean / q.mean : 0;
        state.counters["flooded_p99_over_quiet"] = q.p99 > 0 ? f.p99 / q.p99 : 0;
        state.counters["hostile_calls"] = hostile;
        state.counters["s_per_hostile_call"] = hostile > 0 ? flood_s / hostile : 0;
        state.counters["call_mb"] = call_mb;
        state.counters["peak_mb_over_start"] = peak_mb;
        state.counters["peak_over_call"] = peak_mb / call_mb;
        state.counters["load1"] = load1;
        state.counters["load5"] = load5;
        std::fprintf(stderr, "the frame's last answer: %s\n", last ? last->dump().substr(0, 200).c_str() : "(none)");
    }
}

void PortalCallsWhileASiteFloods(benchmark::State& state)
{
    flood_while_portal_calls(state, FloodFrom::Frame, "bytes=" + std::to_string(flood().hostile_bytes), base64_mb(flood().hostile_bytes));
}

void PortalCallsWhileASiteFloodsWithLongNames(benchmark::State& state)
{
    flood_while_portal_calls(state, FloodFrom::Frame, "name=" + std::to_string(flood().name_length), static_cast<double>(flood().name_length) / 1e6);
}

void PortalCallsWhileASiteTabSendsPictures(benchmark::State& state)
{
    flood_while_portal_calls(state, FloodFrom::Tab, "command=capture_out&bytes=" + std::to_string(flood().picture_bytes), base64_mb(flood().picture_bytes));
}

void PortalCallsWhileAFrameSendsPictures(benchmark::State& state)
{
    flood_while_portal_calls(state, FloodFrom::Frame, "command=capture_out&bytes=" + std::to_string(flood().picture_bytes), base64_mb(flood().picture_bytes));
}

BENCHMARK(PortalCallsWhileASiteFloods)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PortalCallsWhileASiteFloodsWithLongNames)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PortalCallsWhileASiteTabSendsPictures)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(PortalCallsWhileAFrameSendsPictures)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv)
{
    return quillmont::bench::run_benchmarks({ argv, argv + argc }, { .finish = [] { g_browser.reset(); } });
}
