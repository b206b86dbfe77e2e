// A full-page screenshot of a 60,000 px page on real Chromium: the program's take_full_page
// (layout metrics, the tiling plan, each clipped tile through devtools_call, the pictures
// decoded from base64) beside the browser's own time for the same clipped screenshots sent
// straight through the engine, one of each per iteration so that the machine's load hits both
// alike. The page is cut at the plan's height limit, as a person's shot of it would be.
//
//   FullPageHost            tools::take_full_page on the view
//   FullPageBrowser         Page.getLayoutMetrics and the plan's Page.captureScreenshot calls, nothing else
//   FullPageHostOverBrowser both; `host_over_browser` is the figure to watch
//
// Needs /usr/lib/chromium/chromium; without it every benchmark reports an error.
#include "support/browser_app.h"

#include "platform/app/app.h"
#include "tools/screenshots.h"
#include "tools/tiling.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace quillmont;
using quillmont::platform::Json;
using quillmont::testing::BrowserApp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The origin the browser serves from the temporary folder made in start(); the view opens its root
// "/", and wait_loaded checks the load against it.
constexpr char kOrigin[] = "https://tall.bench.test";
constexpr char kView[] = "page";

// 60,000 px of bands in six colours with text on each, so every tile has something to draw.
std::string tall_page()
{
    // Each band is 1000 px tall with border-box sizing, so its 20 px padding stays inside that
    // height; 60 bands give 60 × 1000 = 60,000 px.
    std::string html = "<!doctype html><html><head><style>body{margin:0;font:16px sans-serif}"
                       "div{height:1000px;padding:20px;box-sizing:border-box}</style></head><body>";
    char const* colours[] = { "#d33", "#36c", "#2a6", "#fc3", "#888", "#c6f" };
    // The colours cycle by index, so band 7 takes colours[1], the same as band 1.
    for (int i = 0; i < 60; ++i)
        html += "<div style=\"background:" + std::string(colours[i % 6]) + "\">Band " + std::to_string(i)
            + ": the quick brown fox jumps over the lazy dog.</div>";
    return html + "</body></html>";
}

// One browser and one page for the whole run, made on first use.
class Session {
public:
    static Session& get()
    {
        // A function-local static is built on the first call to get(), so listing the benchmarks
        // starts no browser.
        static Session session;
        return session;
    }
    // Run by main as the finish step, before static destruction. It resets the browser before
    // removing the folder it serves from; the error_code overload keeps a failed removal from
    // throwing.
    static void end()
    {
        auto& session = get();
        session.m_browser.reset();
        std::error_code ignored;
        if (!session.m_folder.empty())
            std::filesystem::remove_all(session.m_folder, ignored);
    }

    // m_started is set at the very start of start(), so a failed start is not retried and every
    // later benchmark reports the same error.
    std::optional<std::string> const& failure()
    {
        if (!m_started)
            start();
        return m_failure;
    }
    // Only valid once failure() has returned empty; otherwise m_browser may be null.
    platform::App& app() { return m_browser->app(); }

private:
    void start()
    {
        m_started = true;
        if (!quillmont::testing::chromium_present()) {
            m_failure = "Chromium is not installed at /usr/lib/chromium/chromium";
            return;
        }
        // The process id in the folder name keeps two runs at once from sharing the same folder.
        m_folder = std::filesystem::temp_directory_path() / ("qm-capture-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        std::ofstream(m_folder / "index.html") << tall_page();
        m_browser = std::make_unique<BrowserApp>(std::vector<std::string> {},
            std::map<std::string, std::string> { { kOrigin, m_folder.string() } });
        if (auto started = m_browser->start(); !started) {
            m_failure = "start: " + started.error();
            return;
        }
        if (auto opened = m_browser->open_view(kView, std::string(kOrigin) + "/", { 0, 0, 1280, 800 }); !opened) {
            m_failure = "open_view: " + opened.error();
            return;
        }
        // m_failure stays empty when the page loads, which is what lets the benchmarks run.
        if (!m_browser->wait_loaded(kView, kOrigin))
            m_failure = "the tall page did not load";
    }

    bool m_started { false };
    std::optional<std::string> m_failure;
    std::filesystem::path m_folder;
    std::unique_ptr<BrowserApp> m_browser;
};

// One shot's wall time in milliseconds, its tile count and its picture bytes.
struct Taken {
    double ms { 0 };
    std::size_t tiles { 0 };
    std::size_t bytes { 0 };
};

std::expected<Taken, std::string> host_shot()
{
    auto const t0 = Clock::now();
    // Only take_full_page is timed; adding up the piece sizes happens after t1 and is not counted.
    auto shot = tools::take_full_page(Session::get().app(), kView);
    auto const t1 = Clock::now();
    if (!shot)
        return std::unexpected("take_full_page: " + shot.error());
    Taken taken { std::chrono::duration<double, std::milli>(t1 - t0).count(), shot->pieces.size(), 0 };
    for (auto const& piece : shot->pieces)
        taken.bytes += piece.size();
    return taken;
}

std::expected<Taken, std::string> browser_shot()
{
    auto& engine = Session::get().app().engine();
    // The clock covers the metrics call, the tiling plan and every tile capture, as take_full_page
    // does.
    auto const t0 = Clock::now();
    auto metrics = engine.devtools_call(kView, "Page.getLayoutMetrics", Json::object(), 10s);
    if (!metrics)
        return std::unexpected("Page.getLayoutMetrics: " + metrics.error().text);
    auto const plan = tools::plan_tiles(*metrics);
    Taken taken;
    for (auto const& tile : plan.tiles) {
        auto answer = engine.devtools_call(kView, "Page.captureScreenshot", tools::tile_params(plan, tile), 30s);
        if (!answer)
            return std::unexpected("Page.captureScreenshot: " + answer.error().text);
        auto const data = answer->find("data");
        // A missing, non-string or empty "data" field fails the shot, so a broken capture cannot
        // look fast.
        if (data == answer->end() || !data->is_string() || data->get_ref<std::string const&>().empty())
            return std::unexpected("Page.captureScreenshot: no picture");
        // The size is estimated from the base64 length without decoding: 4,000 characters count as
        // 3,000 bytes, to match the host's decoded pieces.
        taken.bytes += data->get_ref<std::string const&>().size() * 3 / 4;
        ++taken.tiles;
    }
    taken.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return taken;
}

template <typename Shot>
void run_one(benchmark::State& state, Shot shot)
{
    if (auto const& failure = Session::get().failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    // The counters report the last iteration's tiles and bytes; every shot takes the same page, so
    // these should not vary between iterations.
    Taken last;
    for (auto _ : state) {
        auto taken = shot();
        if (!taken) {
            state.SkipWithError(taken.error().c_str());
            return;
        }
        last = *taken;
        // Manual time is given in seconds, so 250 ms is reported as 0.25.
        state.SetIterationTime(taken->ms / 1000.0);
    }
    state.counters["tiles"] = static_cast<double>(last.tiles);
    state.counters["png_mib"] = static_cast<double>(last.bytes) / (1024.0 * 1024.0);
}

void FullPageHost(benchmark::State& state) { run_one(state, host_shot); }
void FullPageBrowser(benchmark::State& state) { run_one(state, browser_shot); }

void FullPageHostOverBrowser(benchmark::State& state)
{
    if (auto const& failure = Session::get().failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    double host_total = 0;
    double browser_total = 0;
    std::size_t tiles = 0;
    for (auto _ : state) {
        auto host = host_shot();
        auto browser = browser_shot();
        if (!host || !browser) {
            state.SkipWithError((host ? browser.error() : host.error()).c_str());
            return;
        }
        // A tile count that differs means the two shots did different work, so their ratio would
        // mean nothing.
        if (host->tiles != browser->tiles) {
            state.SkipWithError("the two shots took different tiles");
            return;
        }
        host_total += host->ms;
        browser_total += browser->ms;
        tiles = host->tiles;
        state.SetIterationTime((host->ms + browser->ms) / 1000.0);
    }
    // n is at least one whenever this line is reached, because every error path returns before it.
    auto const n = static_cast<double>(state.iterations());
    state.counters["host_ms"] = host_total / n;
    state.counters["browser_ms"] = browser_total / n;
    // This is the ratio of the summed times. For example, a host total of 120 ms against a browser
    // total of 100 ms gives 1.2.
    state.counters["host_over_browser"] = host_total / browser_total;
    state.counters["tiles"] = static_cast<double>(tiles);
}

BENCHMARK(FullPageHost)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(3.0));
BENCHMARK(FullPageBrowser)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(3.0));
// The combined benchmark asks for twice the minimum time because each iteration takes both shots;
// min_time still gives one iteration in a short run.
BENCHMARK(FullPageHostOverBrowser)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(6.0));

}  // namespace

int main(int argc, char** argv)
{
    // Passing Session::end as the finish step closes the browser and removes the folder before
    // static destruction.
    return quillmont::bench::run_benchmarks({ argv, argv + argc }, { .finish = Session::end });
}
