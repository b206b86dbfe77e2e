// Pulling a finished 100 MiB recording out of a page, beside reading the same bytes with plain
// DevTools calls, in the same iteration so that the machine's load hits both alike.
//
//   ours   stop_and_pull on a recorder world holding a 100 MiB file: the stop script, 50 chunk
//          scripts of 2 MiB through evaluate_script, each answer decoded from base64 and appended,
//          then the forget script.
//   plain  the same 50 chunk scripts, one Runtime.evaluate each, straight through the engine's
//          DevTools pass-through; the answers are kept as the browser gave them (base64 text).
//
// Reported: the pull's time as the benchmark's time; ours_MBps, plain_MBps and ours_over_plain
// (time ratio) as counters, with the load average when the run began (load1).
#include "support/browser_app.h"

#include "cdp/devtools.h"
#include "tools/recording.h"
#include "tools/tools.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace quillmont;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kFileBytes = 104'857'600;
constexpr char kView[] = "page";

// A recorder that has stopped, its data in chunks of 1 MiB as the media recorder would leave them.
std::string const kStoppedRecorder = R"JS((() => {
  const chunks = [];
  for (let c = 0; c < 100; ++c) {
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
    app.manage_state<tools::Tools>();
    app.manage_state<tools::TabLinks>();
    auto const context = cdp::isolated_world(app, kView, tools::kRecorderWorld);
    if (!context) {
        state.SkipWithError(context.error().c_str());
        return;
    }
    auto const slices = tools::recording_slices(kFileBytes);
    double ours_total = 0;
    double plain_total = 0;
    for (auto _ : state) {
        if (auto made = cdp::evaluate_script(app, kView, *context, kStoppedRecorder, false, 60); !made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        auto const t0 = Clock::now();
        auto pulled = tools::stop_and_pull(app, { .tab = kView, .title = "bench", .context = *context });
        auto const ours = seconds_since(t0);
        if (!pulled || pulled->bytes.size() != kFileBytes || pulled->bytes.compare(0, 4, "\x1a\x45\xdf\xa3") != 0) {
            state.SkipWithError(pulled ? "the pulled file is not the page's" : pulled.error().c_str());
            return;
        }

        // The same bytes again, read raw: the page's file is back, already joined.
        (void)cdp::evaluate_script(app, kView, *context, kStoppedRecorder, false, 60);
        (void)cdp::evaluate_script(app, kView, *context, tools::recorder_script(tools::RecorderScript::Stop), false, 60);
        std::size_t text_bytes = 0;
        auto const t1 = Clock::now();
        for (auto const& slice : slices) {
            auto answer = app.engine().devtools_call(kView, "Runtime.evaluate",
                cdp::evaluate_params(*context, tools::chunk_script(slice.start, slice.end), false), std::chrono::seconds(30));
            if (!answer) {
                state.SkipWithError(answer.error().c_str());
                return;
            }
            text_bytes += (*answer)["result"]["value"].get_ref<std::string const&>().size();
        }
        auto const plain = seconds_since(t1);
        benchmark::DoNotOptimize(text_bytes);
        (void)cdp::evaluate_script(app, kView, *context, tools::recorder_script(tools::RecorderScript::Forget), false, 5);

        state.SetIterationTime(ours);
        ours_total += ours;
        plain_total += plain;
    }
    auto const mb = static_cast<double>(kFileBytes) / 1e6 * static_cast<double>(state.iterations());
    state.counters["ours_MBps"] = ours_total > 0 ? mb / ours_total : 0;
    state.counters["plain_MBps"] = plain_total > 0 ? mb / plain_total : 0;
    state.counters["ours_over_plain"] = plain_total > 0 ? ours_total / plain_total : 0;
    state.counters["load1"] = load[0];
}
BENCHMARK(BM_RecordingPull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
