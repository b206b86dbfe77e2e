// The per-call cost of the command bridge's own rules and of a settings round trip.
#include "main/access_rules.h"
#include "shared/settings.h"

#include "build_settings.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

namespace {

using namespace quillmont;

// A full settings file: twelve tabs, the most the program keeps.
shared::Settings full_settings()
{
    shared::Settings settings;
    for (int i = 0; i < 12; ++i)
        settings.tabs.push_back({ "/crm/contacts/" + std::to_string(i) + "?view=all", "Contacts", "Acme Workspace", "#29c6c6", "crm" });
    settings.active_tab = 5;
    return settings;
}

void BM_ParseSettings(benchmark::State& state)
{
    auto const text = shared::settings_text(full_settings());
    for (auto _ : state)
        benchmark::DoNotOptimize(shared::parse_settings(text));
}
BENCHMARK(BM_ParseSettings);

void BM_SettingsText(benchmark::State& state)
{
    auto const settings = full_settings();
    for (auto _ : state)
        benchmark::DoNotOptimize(shared::settings_text(settings));
}
BENCHMARK(BM_SettingsText);

void BM_AdmitPortalCall(benchmark::State& state)
{
    auto const table = read_access_rules(capability_files());
    if (!table) {
        state.SkipWithError(table.error().c_str());
        return;
    }
    platform::CallerView const caller { "tab-1", "main", std::string("https://") + build::kPortalHost + "/crm?x=1" };
    for (auto _ : state)
        benchmark::DoNotOptimize(admit_call(*table, "notify", caller));
}
BENCHMARK(BM_AdmitPortalCall);

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
