// One title-bar update with twelve tabs on the fake engine: building the BarView under the tabs
// lock, writing it as JSON and posting the script into the four bar pages (`bar`, `nav`, `menu`,
// `tools`), as every tab change, title and page load does. Also the parts on their own.
#include "fake_strip.h"

#include "platform/app/app.h"
#include "shared/settings.h"
#include "side/side.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmont;

struct TwelveTabsFourPages {
    std::unique_ptr<platform::App> app;
    platform::FakeEngine* engine { nullptr };

    TwelveTabsFourPages()
    {
        app = bench::fake_strip_app(&engine);
        bench::add_main_window(*app, { "bar", "nav" });
        for (char const* label : { "menu", "tools" }) {
            (void)app->create_window({ .label = label, .visible = false });
            (void)app->build_child_view(label, { .label = label, .url = "about:blank", .bounds = { 0, 0, 1, 1 } });
        }
        for (int i = 0; i < 12; ++i)
            (void)tabs::open_tab(*app, i % 3 ? "/crm/" + std::to_string(i) : "https://www.example.com/" + std::to_string(i), true);
        {
            auto tabs = tabs::lock_tabs(*app);
            for (auto& tab : tabs->tabs) {
                tab.title = "(3) Acme Wholesale \u00b7 Sales \u00b7 Inbox for the whole team";
                tab.page = tab.site ? "" : "Inbox";
                tab.workspace = tab.site ? "" : "Acme Wholesale";
                tab.color = "#12a4c7";
                tab.section = "inbox";
            }
            tabs->tabs[1].call = tabs::Call { .state = "ringing", .caller = "Ann Lee", .workspace = "Acme", .since = 1.8e12 };
        }
        app->loop().run_until_idle();
    }
};

void BM_RenderBarTwelveTabsFourPages(benchmark::State& state)
{
    TwelveTabsFourPages fixture;
    for (auto _ : state)
        tabs::render_bar(*fixture.app);
    // The fake engine keeps every script it was given, as a real page would receive it.
    state.counters["script_bytes"] = static_cast<double>(fixture.engine->view("bar")->evals.back().size());
}
BENCHMARK(BM_RenderBarTwelveTabsFourPages);

void BM_BuildBarViewTwelveTabs(benchmark::State& state)
{
    TwelveTabsFourPages fixture;
    for (auto _ : state)
        benchmark::DoNotOptimize(tabs::build_bar_view(*fixture.app, false));
}
BENCHMARK(BM_BuildBarViewTwelveTabs);

void BM_WriteBarViewTwelveTabs(benchmark::State& state)
{
    TwelveTabsFourPages fixture;
    auto const view = tabs::build_bar_view(*fixture.app, false);
    for (auto _ : state) {
        std::string text;
        benchmark::DoNotOptimize(tabs::write_bar_view(view, text));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteBarViewTwelveTabs);

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
