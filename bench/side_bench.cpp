// The side panel's slide with twelve tabs on the fake engine and clock: each step lays out the
// main window (bar, address bar, panel and twelve tab views) beside the 15 ms a step may take.
// The counter "requests" is the bounds requests that reach the engine per step: unchanged bounds
// are not sent again.
#include "fake_strip.h"

#include "platform/app/app.h"
#include "shared/settings.h"
#include "side/side.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace quillmont;

void BM_SlideStepTwelveTabs(benchmark::State& state)
{
    auto clock = std::make_shared<platform::FakeClock>();
    {
        auto app = bench::fake_strip_app(nullptr, clock);
        shared::save_settings(*app, shared::Settings {});
        auto& side = side::lock_side(*app);
        side.shown = side::SideChoice::Shown;
        bench::add_main_window(*app, { "bar", "nav", "side" });
        for (int i = 0; i < 12; ++i)
            (void)tabs::open_tab(*app, "https://example.com/" + std::to_string(i), true);
        app->loop().run_until_idle();

        auto bounds = [&] {
            std::map<std::string, platform::Rect> all;
            auto const main = app->window_by_label("main");
            for (auto const& label : main->views)
                all[label] = app->view_by_label(label)->bounds;
            return all;
        };
        bool open = true;
        auto before = bounds();
        double requests = 0;
        std::int64_t steps = 0;
        for (auto _ : state) {
            // A finished slide turns round, so every step moves the panel.
            if (!side.animating.load()) {
                state.PauseTiming();
                side::animate_side(*app, open);
                open = !open;
                state.ResumeTiming();
            }
            clock->advance(side::kSlideStep);
            app->loop().run_until_idle();
            state.PauseTiming();
            auto const after = bounds();
            for (auto const& [label, rect] : after)
                requests += before.at(label) == rect ? 0 : 1;
            ++steps;
            before = after;
            state.ResumeTiming();
        }
        state.counters["requests"] = steps ? requests / static_cast<double>(steps) : 0;
        state.counters["budget_us"] = 15000;
    }
}
BENCHMARK(BM_SlideStepTwelveTabs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
