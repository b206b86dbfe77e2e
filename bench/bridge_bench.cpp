// The command bridge on real Chromium, against the bare DevTools binding it is built on, in the
// same run and the same kind of page; and the program's own memory with twelve views open.
//
//   CommandBridgeRoundTrip  page loop `await __QM_INVOKE__("echo", {i})`, the program answering
//                           at once (engine thread -> UI thread -> handler -> resolver)
//   RawBindingRoundTrip     page loop over a bare Runtime.addBinding whose calls the bench answers
//                           from the engine thread by Runtime.evaluate, nothing in between
//   BridgeOverRawBinding    both, batch for batch, so that drift in the machine's load hits
//                           both alike; `bridge_over_raw` is the figure to watch (goal: < 1.20)
//   ResidentMemoryTwelveViews  VmRSS of this process only (Chromium's processes are its own)
//
// Times are taken in the page with performance.now() around each batch, so the DevTools call
// that starts a batch is not counted. Without Chromium every benchmark reports an error.
#include "support/browser_app.h"

#include "platform/app/app.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using quillmont::platform::Json;
using quillmont::testing::BrowserApp;
using namespace std::chrono_literals;

constexpr int kCallsPerBatch = 200;
constexpr int kViewsForMemory = 12;

// One browser for the whole run: starting one takes about a second and is not what is measured.
// Built on first use so that listing the benchmarks starts nothing.
class Session {
public:
    static Session& get()
    {
        static Session session;
        return session;
    }
    static void end() { get().m_browser.reset(); }

    // The error that keeps the benchmarks from running, if any.
    std::optional<std::string> const& failure()
    {
        if (!m_started)
            start();
        return m_failure;
    }
    BrowserApp& browser() { return *m_browser; }
    long long resident_before_views() const { return m_resident_before_views; }

    // Opens `label` on the bench page unless it is open already.
    [[nodiscard]] std::expected<void, std::string> open(std::string const& label)
    {
        if (m_browser->app().post_and_wait<bool>([this, label] { return m_browser->app().view_by_label(label).has_value(); }).value_or(false))
            return {};
        if (auto opened = m_browser->open_view(label, quillmont::testing::portal_url("bench.html"), { 0, 0, 800, 600 }); !opened)
            return opened;
        if (!m_browser->wait_loaded(label, "bench.html"))
            return std::unexpected("the view `" + label + "` did not load");
        return {};
    }

    // The raw binding and its page half, set up once in `label`.
    [[nodiscard]] std::expected<void, std::string> open_raw(std::string const& label)
    {
        if (auto opened = open(label); !opened)
            return opened;
        if (m_raw_ready)
            return {};
        auto& engine = m_browser->app().engine();
        if (auto added = engine.devtools_call(label, "Runtime.addBinding", { { "name", "__rawBench" } }, 10s); !added)
            return std::unexpected("Runtime.addBinding: " + added.error().text);
        // The answer is evaluated from the engine's event thread: one-way, like the bridge's own.
        engine.subscribe_devtools_event(label, "Runtime.bindingCalled", [&engine, label](Json const& params) {
            if (params.value("name", "") != "__rawBench")
                return;
            auto payload = Json::parse(params.value("payload", ""), nullptr, false);
            if (payload.is_discarded() || !payload.contains("id"))
                return;
            engine.eval(label, "__rawAnswer(" + payload["id"].dump() + "," + payload["a"].dump() + ")");
        });
        auto installed = m_browser->evaluate(label, R"JS(
            window.__rawWaiting = new Map();
            window.__rawNext = 0;
            window.__rawCall = (a) => new Promise((resolve) => {
                const id = ++window.__rawNext;
                window.__rawWaiting.set(id, resolve);
                __rawBench(JSON.stringify({ id, a }));
            });
            window.__rawAnswer = (id, value) => {
                const resolve = window.__rawWaiting.get(id);
                window.__rawWaiting.delete(id);
                if (resolve) resolve(value);
            };
            typeof __rawBench)JS");
        if (!installed)
            return std::unexpected("installing the raw caller: " + installed.error());
        if (*installed != Json("function"))
            return std::unexpected("the raw binding is missing in the page: " + installed->dump());
        m_raw_ready = true;
        return {};
    }

    // Runs one batch of `call` in the page and answers its time in milliseconds. The loop checks
    // each answer, so a path that answers wrongly fails instead of looking fast.
    [[nodiscard]] std::expected<double, std::string> batch(std::string const& label, char const* call)
    {
        auto const script = "(async () => { const n = " + std::to_string(kCallsPerBatch)
            + "; const start = performance.now(); for (let i = 0; i < n; i++) { const r = await " + call
            + "; if (!r || r.i !== i) throw new Error('wrong answer ' + JSON.stringify(r) + ' for ' + i); }"
              " return performance.now() - start; })()";
        auto elapsed = m_browser->evaluate(label, script, false, 60s);
        if (!elapsed)
            return std::unexpected(elapsed.error());
        if (!elapsed->is_number())
            return std::unexpected("the batch answered " + elapsed->dump());
        return elapsed->get<double>();
    }

private:
    void start()
    {
        m_started = true;
        if (!quillmont::testing::chromium_present()) {
            m_failure = "Chromium is not installed at /usr/lib/chromium/chromium (apt-get install chromium)";
            return;
        }
        m_browser = std::make_unique<BrowserApp>();
        m_browser->on_command("echo", [](quillmont::platform::CommandCall& call) { call.reply(std::get<Json>(call.body())); });
        if (auto started = m_browser->start(); !started) {
            m_failure = "starting the browser: " + started.error();
            return;
        }
        m_resident_before_views = quillmont::bench::status_kib("VmRSS:");
    }

    bool m_started { false };
    bool m_raw_ready { false };
    std::optional<std::string> m_failure;
    std::unique_ptr<BrowserApp> m_browser;
    long long m_resident_before_views { -1 };
};

constexpr char const* kBridgeCall = "__QM_INVOKE__('echo', { i })";
constexpr char const* kRawCall = "__rawCall({ i })";

// Shared by the single-path benchmarks: one batch per iteration, its page-side time the
// iteration's time, and the mean per call as a counter.
void run_batches(benchmark::State& state, char const* label, char const* call, bool raw)
{
    auto& session = Session::get();
    if (auto const& failure = session.failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    auto ready = raw ? session.open_raw(label) : session.open(label);
    if (!ready) {
        state.SkipWithError(ready.error().c_str());
        return;
    }
    // The first batch compiles the page loop and warms both sides' caches.
    if (auto warm = session.batch(label, call); !warm) {
        state.SkipWithError(warm.error().c_str());
        return;
    }
    double total_ms = 0;
    long long calls = 0;
    for (auto _ : state) {
        auto elapsed = session.batch(label, call);
        if (!elapsed) {
            state.SkipWithError(elapsed.error().c_str());
            return;
        }
        state.SetIterationTime(*elapsed / 1000.0);
        total_ms += *elapsed;
        calls += kCallsPerBatch;
    }
    state.SetItemsProcessed(calls);
    state.counters["us_per_call"] = total_ms * 1000.0 / static_cast<double>(calls);
}

void CommandBridgeRoundTrip(benchmark::State& state) { run_batches(state, "bridge", kBridgeCall, false); }
void RawBindingRoundTrip(benchmark::State& state) { run_batches(state, "raw", kRawCall, true); }

void BridgeOverRawBinding(benchmark::State& state)
{
    auto& session = Session::get();
    if (auto const& failure = session.failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    for (auto ready : { session.open("bridge"), session.open_raw("raw") })
        if (!ready) {
            state.SkipWithError(ready.error().c_str());
            return;
        }
    double bridge_ms = 0;
    double raw_ms = 0;
    long long batches = 0;
    for (auto _ : state) {
        auto bridge = session.batch("bridge", kBridgeCall);
        auto raw = session.batch("raw", kRawCall);
        if (!bridge || !raw) {
            state.SkipWithError((bridge ? raw.error() : bridge.error()).c_str());
            return;
        }
        state.SetIterationTime((*bridge + *raw) / 1000.0);
        bridge_ms += *bridge;
        raw_ms += *raw;
        ++batches;
    }
    auto const calls = static_cast<double>(batches * kCallsPerBatch);
    state.counters["bridge_us"] = bridge_ms * 1000.0 / calls;
    state.counters["raw_us"] = raw_ms * 1000.0 / calls;
    state.counters["bridge_over_raw"] = bridge_ms / raw_ms;
}

void ResidentMemoryTwelveViews(benchmark::State& state)
{
    auto& session = Session::get();
    if (auto const& failure = session.failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    for (auto _ : state) {
        // The bridge benchmarks' views count among the twelve when they ran first.
        for (int i = 0; session.browser().app().view_labels().size() < kViewsForMemory; ++i)
            if (auto opened = session.open("memory-" + std::to_string(i)); !opened) {
                state.SkipWithError(opened.error().c_str());
                return;
            }
    }
    state.counters["views"] = static_cast<double>(session.browser().app().view_labels().size());
    state.counters["rss_mib_no_views"] = static_cast<double>(session.resident_before_views()) / 1024.0;
    state.counters["rss_mib"] = static_cast<double>(quillmont::bench::status_kib("VmRSS:")) / 1024.0;
}

BENCHMARK(CommandBridgeRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(2.0));
BENCHMARK(RawBindingRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(2.0));
BENCHMARK(BridgeOverRawBinding)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(4.0));
BENCHMARK(ResidentMemoryTwelveViews)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return quillmont::bench::run_benchmarks({ argv, argv + argc }, { .finish = Session::end });
}
