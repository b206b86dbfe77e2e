// The per-call cost of the command bridge's own rules and of a settings round trip, and the
// start's load of a settings file far larger than the program writes.
#include "main/access_rules.h"
#include "platform/files/save_whole.h"
#include "platform/json/strict_json.h"
#include "shared/settings.h"

#include "build_settings.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

// A settings file of `bytes` or a little more, every byte of it saved tabs the reader accepts one
// by one: about 30 bytes a tab, so 10 MB is some 350,000 tabs.
std::string large_settings_text(std::size_t bytes)
{
    std::ostringstream text;
    text << R"({"autostart_set": true, "tabs": [)";
    for (std::size_t i = 0; text.tellp() < static_cast<std::streamoff>(bytes); ++i)
        text << (i == 0 ? "" : ",") << R"({"path": "/crm/contacts/)" << i << R"("})";
    text << "]}";
    return text.str();
}

constexpr std::size_t kMegabyte = 1'000'000;

// The file sizes: 1 MB and 10 MB, or 100 kB and 1 MB in the suite's short run.
void file_sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(quillmont::bench::short_run() ? kMegabyte / 10 : kMegabyte);
    bench->Arg(quillmont::bench::short_run() ? kMegabyte : 10 * kMegabyte);
    bench->Unit(benchmark::kMillisecond);
}

// The start's load of a settings file that large: the file is written again before each load,
// since a load the reader refuses moves the file aside.
void BM_LoadLargeSettingsFile(benchmark::State& state)
{
    auto const text = large_settings_text(static_cast<std::size_t>(state.range(0)));
    auto const folder = std::filesystem::temp_directory_path() / ("qm-settings-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto const file = folder / "settings.json";
    for (auto _ : state) {
        state.PauseTiming();
        if (auto written = platform::write_file_whole(file, text); !written) {
            state.SkipWithError(written.error().c_str());
            break;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(shared::load_settings_from(file));
    }
    state.counters["file_MB"] = static_cast<double>(text.size()) / kMegabyte;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadLargeSettingsFile)->Apply(file_sizes)->Iterations(quillmont::bench::iterations(3));

// The strict reader alone on the same texts: its cost should grow as the text does.
void BM_ParseLargeStrictJson(benchmark::State& state)
{
    auto const text = large_settings_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::parse_strict_json(text));
    state.counters["file_MB"] = static_cast<double>(text.size()) / kMegabyte;
}
BENCHMARK(BM_ParseLargeStrictJson)->Apply(file_sizes)->Iterations(quillmont::bench::iterations(3));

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
