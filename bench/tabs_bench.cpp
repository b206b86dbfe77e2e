// The layout pass of the main window with twelve tab views, the address bar and the side panel,
// on the fake engine: computing the tiling and applying one bounds request per view, as a resize
// or a step of the side panel's slide does. The pass alternates two widths so that every request
// really changes the bounds.
#include "fake_strip.h"

#include "platform/app/app.h"
#include "shared/settings.h"
#include "side/side.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmont;

struct TwelveTabs {
    std::unique_ptr<platform::App> app;

    TwelveTabs()
    {
        app = bench::fake_strip_app();
        side::lock_side(*app).fraction = 1000;
        bench::add_main_window(*app, { "bar", "nav", "side" });
        for (int i = 0; i < 12; ++i)
            (void)tabs::open_tab(*app, "https://example.com/" + std::to_string(i), true);
        app->loop().run_until_idle();
    }
};

void BM_LayoutPassTwelveTabs(benchmark::State& state)
{
    TwelveTabs fixture;
    auto& app = *fixture.app;
    int width = 1360;
    for (auto _ : state) {
        width = width == 1360 ? 1361 : 1360;
        tabs::layout_views(app, width, 880);
        app.loop().run_until_idle();
    }
    state.counters["views"] = static_cast<double>(app.window_by_label("main")->views.size());
}
BENCHMARK(BM_LayoutPassTwelveTabs);

void BM_PlanLayoutOnly(benchmark::State& state)
{
    tabs::LayoutInput input { .width = 1600, .height = 900, .scale = 1.5, .side_fraction = 700, .site = true };
    for (auto _ : state) {
        input.width ^= 1;
        benchmark::DoNotOptimize(tabs::plan_layout(input));
    }
}
BENCHMARK(BM_PlanLayoutOnly);

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
