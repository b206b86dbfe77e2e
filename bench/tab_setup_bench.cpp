// Twelve tab views set up at once beside twelve bare DevTools round trips, in the same iteration
// so that the machine's load hits both alike.
//
//   setup  setup_tab_devtools for twelve open views, each on its own thread so that their DevTools
//          calls interleave as the program's set-up threads do, until the last has finished
//          (page events, the links script, runtime events, the numbers binding, its listener).
//   bare   one Runtime.evaluate("1") through devtools_call on each of the same twelve views, each
//          on its own thread, until the last answer.
//
// Reported: the set-up time as the benchmark's time, the bare time and the ratio as counters.
#include "support/browser_app.h"

#include "cdp/devtools.h"
#include "side/side.h"
#include "tabs/tab_setup.h"
#include "tabs/tabs.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;
constexpr int kTabs = 12;

std::string label_of(int i) { return "tab-" + std::to_string(i + 1); }

// Runs `job(label)` for every view at once; milliseconds until the last one ended.
template<typename Job>
double all_at_once(Job job)
{
    auto const t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kTabs; ++i)
        threads.emplace_back([&job, i] { job(label_of(i)); });
    for (auto& thread : threads)
        thread.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_TwelveTabSetUps(benchmark::State& state)
{
    if (!quillmont::testing::chromium_present()) {
        state.SkipWithError("Chromium is not installed");
        return;
    }
    quillmont::testing::BrowserApp browser;
    if (auto started = browser.start(); !started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    for (int i = 0; i < kTabs; ++i) {
        if (!browser.open_view(label_of(i), quillmont::testing::site_url("next.html")) || !browser.wait_loaded(label_of(i), "next.html")) {
            state.SkipWithError("a view did not load");
            return;
        }
    }
    auto& app = browser.app();
    // The set-up reads each tab's kind from the tab set, whose listeners follow the side panel.
    side::manage_side(app, {});
    tabs::manage_tabs(app);
    tabs::TabSetupSteps const steps { .on_binding = [](platform::App&, std::string const&, std::string const&) { } };
    double setup_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        auto const setup = all_at_once([&](std::string const& label) { tabs::setup_tab_devtools(app, label, steps); });
        auto const bare = all_at_once([&](std::string const& label) {
            benchmark::DoNotOptimize(cdp::devtools_call(app, label, "Runtime.evaluate", { { "expression", "1" } }, cdp::kCallSeconds));
        });
        state.SetIterationTime(setup / 1000.0);
        setup_total += setup;
        bare_total += bare;
    }
    state.counters["setup_ms"] = setup_total / static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare_total / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare_total > 0 ? setup_total / bare_total : 0;
}
BENCHMARK(BM_TwelveTabSetUps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(quillmont::bench::iterations(30));

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
