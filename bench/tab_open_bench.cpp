// Opening a tab on the running program until its portal page has loaded, beside creating a bare
// page target on the same browser until about:blank has loaded, one of each per iteration so that
// the machine's load hits both alike.
//
//   tab    tabs::open_tab(app, "/crm", activate) on the real program (build_app, Chromium, the
//          fixture portal served for the portal origin) until the tab's view fires the load event
//          of https://<portal>/crm: the tab bookkeeping, the view built on the UI thread with the
//          tab's user agent, init script and handlers, the layout pass, and the page itself.
//          The tab is closed again afterwards so the strip never fills.
//   blank  engine().create_view on about:blank with no command bridge, no init script and no user
//          agent, until its load event: the floor a tab view is built on (Target.createTarget,
//          session set-up, one navigation). Closed afterwards.
//
// Both end at a Page.loadEventFired received by the engine (see page_load_watch.h). One program
// serves the whole run; one tab and one blank view are opened and closed before measuring, so the
// figures are those of a program that has been running, not of its first tab.
#include "bench_main.h"
#include "page_load_watch.h"
#include "running_program.h"

#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include "build_settings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quillmont;
using bench::Clock;
using bench::ms_between;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;
constexpr char kTabTarget[] = "/crm";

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

    // Milliseconds from open_tab to the tab's portal page loaded.
    std::expected<double, std::string> open_portal_tab()
    {
        std::string label;
        {
            // Ids are handed out in order and never reused: the next tab's view label is known,
            // so the watch is in place before the view exists.
            auto tabs = tabs::lock_tabs(m_program.app());
            label = tabs::tab_label(tabs->next_id + 1);
        }
        bench::PageLoadWatch watch(m_program.app().engine(), label);
        platform::restart_start_trace();
        platform::trace_start_phase("open_tab " + label);
        auto const t0 = Clock::now();
        auto opened = tabs::open_tab(m_program.app(), kTabTarget, true);
        if (!opened)
            return std::unexpected("open_tab: " + opened.error());
        if (tabs::tab_label(*opened) != label)
            return std::unexpected("the tab got the view " + tabs::tab_label(*opened) + ", not " + label);
        auto const loaded = watch.wait(std::string(build::kPortalHost) + kTabTarget, 1, t0 + kLimit);
        tabs::close_tab(m_program.app(), *opened);
        if (!loaded)
            return std::unexpected("the tab " + label + " did not load its portal page");
        return ms_between(t0, *loaded);
    }

    // Milliseconds from create_view to about:blank loaded in the new view.
    std::expected<double, std::string> open_blank_view()
    {
        auto const label = "bench-blank-" + std::to_string(++m_blank_views);
        auto& engine = m_program.app().engine();
        bench::PageLoadWatch watch(engine, label);
        platform::restart_start_trace();
        platform::trace_start_phase("create_view " + label);
        auto const t0 = Clock::now();
        auto created = engine.create_view({ .label = label, .url = "about:blank", .bounds = { 0, 0, 1360, 880 }, .visible = true, .command_bridge = false });
        if (!created)
            return std::unexpected("create_view: " + created.error());
        auto const loaded = watch.wait("about:blank", 1, t0 + kLimit);
        engine.close_view(label);
        if (!loaded)
            return std::unexpected("the view " + label + " did not load about:blank");
        return ms_between(t0, *loaded);
    }

private:
    void start()
    {
        m_started = true;
        if ((m_failure = m_program.build("qm-tab-open-home")))
            return;
        bench::PageLoadWatch bar(m_program.app().engine(), "bar");
        if ((m_failure = m_program.start()))
            return;
        if (!bar.wait("bar.html", 1, Clock::now() + kLimit)) {
            m_failure = "the title bar did not load";
            return;
        }
        // Settles the first-use costs of both paths outside the figures.
        if (auto warm = open_portal_tab(); !warm) {
            m_failure = warm.error();
            return;
        }
        if (auto warm = open_blank_view(); !warm)
            m_failure = warm.error();
    }

    void stop() { m_program.stop(); }

    bool m_started { false };
    std::optional<std::string> m_failure;
    bench::RunningProgram m_program;
    int m_blank_views { 0 };
};

void TabOpenBesideBlankTarget(benchmark::State& state)
{
    auto& session = Session::get();
    if (auto const& failure = session.failure()) {
        state.SkipWithError(failure->c_str());
        return;
    }
    double tab_ms = 0;
    double blank_ms = 0;
    double iterations = 0;
    for (auto _ : state) {
        auto tab = session.open_portal_tab();
        if (!tab) {
            state.SkipWithError(tab.error().c_str());
            break;
        }
        auto blank = session.open_blank_view();
        if (!blank) {
            state.SkipWithError(blank.error().c_str());
            break;
        }
        state.SetIterationTime((*tab + *blank) / 1000.0);
        tab_ms += *tab;
        blank_ms += *blank;
        ++iterations;
    }
    if (iterations == 0)
        return;
    state.counters["tab_ms"] = tab_ms / iterations;
    state.counters["blank_ms"] = blank_ms / iterations;
    state.counters["tab_over_blank"] = tab_ms / blank_ms;
}

// One iteration per repetition (eight by default, see main): each row is one tab and one blank target.
BENCHMARK(TabOpenBesideBlankTarget)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    bench::take_trace_switch(args);
    // A handful of pairs; the program ends before static destruction, while its threads can still join.
    return bench::run_benchmarks(std::move(args), { .repetitions = 8, .finish = Session::end });
}
