// Pulling a finished 100 MiB recording out of the recorder's page, beside reading the same bytes
// with plain DevTools calls and beside reading them from a file, in the same iteration so that the
// machine's load hits all three alike. The recorder's page is the program's own built-in page in a
// window of its own, as a recording opens it; the pull closes it, so each iteration opens it anew
// (not timed).
//
//   ours   stop_and_pull on a recorder world holding a 100 MiB file: the stop script, the file
//          streamed by the browser (IO.read on the Blob, pieces decoded as they come), then the
//          forget script and the page closed.
//   plain  the way it was pulled before: 50 chunk scripts of 2 MiB, one Runtime.evaluate each,
//          each reading its slice into base64 in the page, straight through the engine's DevTools
//          pass-through; the answers are kept as the browser gave them (base64 text).
//   floor  the same bytes read back from a file in the page cache (written once before timing).
//
// Reported: the pull's time as the benchmark's time; ours_MBps, plain_MBps, floor_MBps,
// ours_over_plain and ours_over_floor (time ratios) as counters; peak_over_file_MiB, the most the
// process's resident memory grew during ours beyond the file itself (VmHWM after resetting it);
// and the load average when the run began (load1).
#include "support/browser_app.h"

#include "cdp/devtools.h"
#include "tools/recording.h"
#include "tools/tools.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string_view>

#include <unistd.h>

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kChunkBytes = 1'048'576;
// 100 MiB; a short run (the test suite's) pulls 8 MiB, enough for several pieces either way.
std::uint64_t const kChunks = bench::short_run() ? 8 : 100;
std::uint64_t const kFileBytes = kChunks * kChunkBytes;
// The recorded tab.
constexpr char kView[] = "page";

// A recorder that has stopped, its data in chunks of 1 MiB as the media recorder would leave them.
std::string const kStoppedRecorder = R"JS((() => {
  const chunks = [];
  for (let c = 0; c < )JS" + std::to_string(kChunks) + R"JS(; ++c) {
    const bytes = new Uint8Array(1048576);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = (c * 31 + i * 7) & 255;
    chunks.push(new Blob([bytes]));
  }
  chunks[0] = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3]), chunks[0].slice(4)]);
  globalThis.__qmRec = { recorder: { state: "inactive", stop() {} }, stopped: Promise.resolve(), chunks,
    display: null, mic: null, mixer: null, file: null };
  return true;
})())JS";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double status_kib(std::string_view key) { return static_cast<double>(std::max(0LL, bench::status_kib(key))); }

// The recorder's page as a recording opens it, and its world once the page has loaded.
std::expected<std::int64_t, std::string> open_recorder(quillmont::testing::BrowserApp& browser)
{
    if (auto opened = browser.open_view(tools::kRecorderView, tools::kRecorderPage, { 0, 0, 800, 600 }, tools::kRecorderView); !opened)
        return std::unexpected(opened.error());
    if (!browser.wait_loaded(tools::kRecorderView, tools::kRecorderPage))
        return std::unexpected(std::string("the recorder's page did not load"));
    return cdp::isolated_world(browser.app(), tools::kRecorderView, tools::kRecorderWorld);
}

// The peak resident size starts again from the present one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_RecordingPull(benchmark::State& state)
{
    if (!quillmont::testing::chromium_present()) {
        state.SkipWithError("Chromium is not installed");
        return;
    }
    double load[3] = { 0, 0, 0 };
    (void)::getloadavg(load, 3);
    quillmont::testing::BrowserApp browser;
    if (auto started = browser.start(); !started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    if (!browser.open_view(kView, quillmont::testing::site_url("next.html")) || !browser.wait_loaded(kView, "next.html")) {
        state.SkipWithError("the page did not load");
        return;
    }
    auto& app = browser.app();
    tools::manage_tools(app, {});
    auto const slices = tools::recording_slices(kFileBytes);
    double ours_total = 0;
    double plain_total = 0;
    double floor_total = 0;
    double peak_over_file = 0;
    auto const floor_file = std::filesystem::temp_directory_path() / ("recording_pull_bench_" + std::to_string(::getpid()) + ".webm");
    for (auto _ : state) {
        auto const context = open_recorder(browser);
        if (!context) {
            state.SkipWithError(context.error().c_str());
            return;
        }

        // The same bytes read raw, first, while the page is open: the page's file, already joined.
        (void)cdp::evaluate_script(app, tools::kRecorderView, *context, kStoppedRecorder, false, 60);
        (void)cdp::evaluate_script(app, tools::kRecorderView, *context, tools::recorder_script(tools::RecorderScript::Stop), false, 60);
        std::size_t text_bytes = 0;
        auto const t1 = Clock::now();
        for (auto const& slice : slices) {
            auto answer = app.engine().devtools_call(tools::kRecorderView, "Runtime.evaluate",
                cdp::evaluate_params(*context, tools::chunk_script(slice.start, slice.end), false), std::chrono::seconds(30));
            if (!answer) {
                state.SkipWithError(answer.error().text.c_str());
                return;
            }
            text_bytes += (*answer)["result"]["value"].get_ref<std::string const&>().size();
        }
        auto const plain = seconds_since(t1);
        benchmark::DoNotOptimize(text_bytes);
        (void)cdp::evaluate_script(app, tools::kRecorderView, *context, tools::recorder_script(tools::RecorderScript::Forget), false, 5);

        if (auto made = cdp::evaluate_script(app, tools::kRecorderView, *context, kStoppedRecorder, false, 60); !made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        reset_peak();
        auto const rss_before = status_kib("VmRSS");
        auto const t0 = Clock::now();
        auto pulled = tools::stop_and_pull(app, { .tab = kView, .title = "bench", .context = *context });
        auto const ours = seconds_since(t0);
        auto const grown_mib = (status_kib("VmHWM") - rss_before) / 1024.0;
        if (!pulled || pulled->bytes.size() != kFileBytes || pulled->bytes.compare(0, 4, "\x1a\x45\xdf\xa3") != 0) {
            state.SkipWithError(pulled ? "the pulled file is not the page's" : pulled.error().c_str());
            return;
        }
        for (std::size_t i = 4; i < pulled->bytes.size(); i += 65'521) {
            auto const c = i / kChunkBytes, at = i % kChunkBytes;
            if (static_cast<unsigned char>(pulled->bytes[i]) != ((c * 31 + at * 7) & 255)) {
                state.SkipWithError("the pulled file's bytes are not the page's");
                return;
            }
        }
        peak_over_file = std::max(peak_over_file, grown_mib - static_cast<double>(kFileBytes) / 1048576.0);
        if (!std::filesystem::exists(floor_file))
            std::ofstream(floor_file, std::ios::binary).write(pulled->bytes.data(), static_cast<std::streamsize>(pulled->bytes.size()));
        pulled->bytes = std::string();

        // The floor: the same bytes from a file the system already holds in memory.
        auto const t2 = Clock::now();
        {
            std::string read_back(kFileBytes, '\0');
            std::ifstream in(floor_file, std::ios::binary);
            in.read(read_back.data(), static_cast<std::streamsize>(read_back.size()));
            benchmark::DoNotOptimize(read_back.data());
        }
        floor_total += seconds_since(t2);

        state.SetIterationTime(ours);
        ours_total += ours;
        plain_total += plain;
    }
    std::error_code ignored;
    std::filesystem::remove(floor_file, ignored);
    auto const mb = static_cast<double>(kFileBytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = ours_total > 0 ? mb / ours_total : 0;
    state.counters["plain_MBps"] = plain_total > 0 ? mb / plain_total : 0;
    state.counters["floor_MBps"] = floor_total > 0 ? mb / floor_total : 0;
    state.counters["ours_over_plain"] = plain_total > 0 ? ours_total / plain_total : 0;
    state.counters["ours_over_floor"] = floor_total > 0 ? ours_total / floor_total : 0;
    state.counters["peak_over_file_MiB"] = peak_over_file;
    state.counters["load1"] = load[0];
}
BENCHMARK(BM_RecordingPull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(quillmont::bench::iterations(3));

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
