// Start-up on real Chromium: the program's first start until its title bar has loaded, beside the
// browser's own start until one blank page has loaded, one of each per iteration so that the
// machine's load hits both alike.
//
//   program  build_app with the Chromium engine and a fresh QM_HOME (so a fresh settings file and
//            a fresh browser profile: a first start), start(), the loop on a thread of its own,
//            until the `bar` view's page (bar.html) has fired its load event. `program_settled_ms`
//            goes on to the load after the one reload the program gives the bar in each process.
//   browser  make_chromium_engine()->start() with a bare host and a fresh profile, then one view
//            on about:blank until its load event: the same engine and page set-up the program's
//            views get, without the program around it and without its browser arguments.
//
// Both end at a Page.loadEventFired received by the engine (see page_load_watch.h). Between
// iterations the browser is stopped and its whole process group waited for, so no browser of an
// earlier iteration competes. Without Chromium the benchmark reports an error.
#include "bench_main.h"
#include "page_load_watch.h"

#include "main/run_app.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "shared/web_view_policies.h"

#include "build_settings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace quillmont;
using bench::Clock;
using bench::ms_between;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

struct ProgramFigures {
    double start_returned_ms { 0 };  // plugins, context and engine started; setup not yet run
    double bar_loaded_ms { 0 };
    double bar_settled_ms { 0 };
    double stop_ms { 0 };
};

struct BrowserFigures {
    double engine_started_ms { 0 };
    double blank_loaded_ms { 0 };
    double stop_ms { 0 };
};

// Ends the program as the desktop would ask it to and waits until its browser is gone.
std::expected<double, std::string> stop_program(std::unique_ptr<platform::App>& app, std::thread& loop)
{
    auto const pid = platform::browser_process_id_for_testing(app->engine());
    auto const from = Clock::now();
    app->exit(0);
    if (loop.joinable())
        loop.join();
    app.reset();  // stops the engine: Browser.close, then the process group
    if (pid && !bench::wait_browser_gone(*pid))
        return std::unexpected(std::string("the program's browser did not end"));
    return ms_between(from, Clock::now());
}

std::expected<ProgramFigures, std::string> program_first_start()
{
    auto const home = bench::fresh_folder("qm-startup-home");
    ::setenv("QM_HOME", home.c_str(), 1);
    // Each App reloads the bar once after its first load, as a new process would.

    ProgramFigures figures;
    platform::restart_start_trace();
    platform::trace_start_phase("program: build_app");
    auto const t0 = Clock::now();
    auto app = build_app(StartOptions {
        .args = { "quillmont" },
        .engine = platform::make_chromium_engine(),
        .engine_options = { .served_folders = { { std::string("https://") + build::kPortalHost, std::string(QM_FIXTURES) + "/portal" } } },
        .desktop_integration = false,
    });
    auto bar = std::make_unique<bench::PageLoadWatch>(app->engine(), "bar");
    std::thread loop;
    auto result = [&]() -> std::expected<void, std::string> {
        if (auto started = app->start(); !started)
            return std::unexpected("the program did not start: " + started.error());
        figures.start_returned_ms = ms_between(t0, Clock::now());
        loop = std::thread([&app] { (void)app->run(); });
        auto const deadline = t0 + kLimit;
        auto const loaded = bar->wait("bar.html", 1, deadline);
        if (!loaded)
            return std::unexpected(std::string("the title bar did not load"));
        figures.bar_loaded_ms = ms_between(t0, *loaded);
        auto const settled = bar->wait("bar.html", 2, deadline);
        if (!settled)
            return std::unexpected(std::string("the title bar did not load again after its reload"));
        figures.bar_settled_ms = ms_between(t0, *settled);
        return {};
    }();
    bar.reset();
    auto stopped = stop_program(app, loop);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    if (!result)
        return std::unexpected(result.error());
    if (!stopped)
        return std::unexpected(stopped.error());
    figures.stop_ms = *stopped;
    return figures;
}

std::expected<BrowserFigures, std::string> browser_start_to_blank()
{
    auto const folder = bench::fresh_folder("qm-startup-browser");
    bench::BareEngineHost host;
    BrowserFigures figures;
    platform::restart_start_trace();
    platform::trace_start_phase("browser alone: start");
    auto const t0 = Clock::now();
    auto engine = platform::make_chromium_engine();
    auto blank = std::make_unique<bench::PageLoadWatch>(*engine, "blank");
    auto result = [&]() -> std::expected<void, std::string> {
        auto started = engine->start(host, {
            .internal_host = build::kInternalHost,
            .profile_dir = (folder / "profile").string(),
            .log_path = (folder / "browser.log").string(),
        });
        if (!started)
            return std::unexpected("the browser did not start: " + started.error());
        figures.engine_started_ms = ms_between(t0, Clock::now());
        auto created = engine->create_view({ .label = "blank", .url = "about:blank", .bounds = { 0, 0, 1360, 880 }, .visible = true, .command_bridge = false });
        if (!created)
            return std::unexpected("the blank view was not made: " + created.error());
        auto const loaded = blank->wait("about:blank", 1, t0 + kLimit);
        if (!loaded)
            return std::unexpected(std::string("the blank page did not load"));
        figures.blank_loaded_ms = ms_between(t0, *loaded);
        return {};
    }();
    blank.reset();
    auto const pid = platform::browser_process_id_for_testing(*engine);
    auto const from = Clock::now();
    engine->stop();
    engine.reset();
    bool const gone = !pid || bench::wait_browser_gone(*pid);
    figures.stop_ms = ms_between(from, Clock::now());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!result)
        return std::unexpected(result.error());
    if (!gone)
        return std::unexpected(std::string("the browser did not end"));
    return figures;
}

void ProgramFirstStartBesideBrowserStart(benchmark::State& state)
{
    if (!bench::chromium_present()) {
        state.SkipWithError("Chromium is not installed at /usr/lib/chromium/chromium (apt-get install chromium)");
        return;
    }
    ProgramFigures program_sum;
    BrowserFigures browser_sum;
    double iterations = 0;
    for (auto _ : state) {
        auto program = program_first_start();
        if (!program) {
            state.SkipWithError(program.error().c_str());
            break;
        }
        auto browser = browser_start_to_blank();
        if (!browser) {
            state.SkipWithError(browser.error().c_str());
            break;
        }
        state.SetIterationTime((program->bar_loaded_ms + browser->blank_loaded_ms) / 1000.0);
        program_sum.start_returned_ms += program->start_returned_ms;
        program_sum.bar_loaded_ms += program->bar_loaded_ms;
        program_sum.bar_settled_ms += program->bar_settled_ms;
        program_sum.stop_ms += program->stop_ms;
        browser_sum.engine_started_ms += browser->engine_started_ms;
        browser_sum.blank_loaded_ms += browser->blank_loaded_ms;
        browser_sum.stop_ms += browser->stop_ms;
        ++iterations;
    }
    if (iterations == 0)
        return;
    state.counters["program_ms"] = program_sum.bar_loaded_ms / iterations;
    state.counters["program_settled_ms"] = program_sum.bar_settled_ms / iterations;
    state.counters["program_start_call_ms"] = program_sum.start_returned_ms / iterations;
    state.counters["program_stop_ms"] = program_sum.stop_ms / iterations;
    state.counters["browser_ms"] = browser_sum.blank_loaded_ms / iterations;
    state.counters["browser_start_call_ms"] = browser_sum.engine_started_ms / iterations;
    state.counters["browser_stop_ms"] = browser_sum.stop_ms / iterations;
    state.counters["program_over_browser"] = program_sum.bar_loaded_ms / browser_sum.blank_loaded_ms;
}

// One iteration per repetition (five by default, see main): each row is one program start and one browser start.
BENCHMARK(ProgramFirstStartBesideBrowserStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    bench::take_trace_switch(args);
    // A handful of pairs: each row is one program start and one browser start.
    return bench::run_benchmarks(std::move(args), { .repetitions = 5 });
}
