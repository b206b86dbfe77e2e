// The main of every bench: the library's own steps, a default number of repetitions, the end of
// what a bench keeps running from one benchmark to the next, and an exit status that fails when a
// benchmark reported an error (the library's own main ends with 0 whatever happened).
//
// The test suite runs every bench once, short (QM_BENCH_SHORT=1, label `bench`), so a bench that
// stops working fails the suite; its figures mean nothing. A benchmark that fixes its own
// iterations or time asks for them through `iterations` and `min_time` below, which give one
// iteration in a short run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::bench {

inline bool short_run()
{
    static bool const on = [] {
        char const* value = std::getenv("QM_BENCH_SHORT");
        return value && *value && std::string_view(value) != "0";
    }();
    return on;
}

// For ->Iterations(...): `count`, or 1 in a short run.
inline benchmark::IterationCount iterations(benchmark::IterationCount count) { return short_run() ? 1 : count; }

// For ->MinTime(...): `seconds`, or a time any iteration passes in a short run, so one is run.
inline double min_time(double seconds) { return short_run() ? 1e-9 : seconds; }

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in KiB, or -1 when /proc cannot say.
inline long long status_kib(std::string_view key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(key))
            continue;
        auto const digits = line.find_first_of("0123456789");
        long long kib = -1;
        if (digits != std::string::npos)
            std::from_chars(line.data() + digits, line.data() + line.size(), kib);
        return kib;
    }
    return -1;
}

struct MainOptions {
    // Repetitions unless the command line asks for another count (a count set on the benchmark
    // itself would override --benchmark_repetitions); 0 leaves the library's default.
    int repetitions { 0 };
    // Run once the benchmarks are done, before static destruction, while the App's threads can
    // still join.
    void (*finish)() { nullptr };
};

// The reporter the command line asks for, noting whether any run reported an error
// (state.SkipWithError).
class ErrorWatch : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(Context const& context) override { return m_shown->ReportContext(context); }
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs)
            m_failed = m_failed || run.error_occurred;
        m_shown->ReportRuns(runs);
    }
    void Finalize() override { m_shown->Finalize(); }
    bool failed() const { return m_failed; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_shown { benchmark::CreateDefaultDisplayReporter() };
    bool m_failed { false };
};

// `args`: the command line, the program's name first. 1 when a benchmark reported an error or
// none matched.
inline int run_benchmarks(std::vector<char*> args, MainOptions options = {})
{
    if (short_run())
        options.repetitions = 1;
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    if (options.repetitions > 0
        && std::none_of(args.begin(), args.end(), [](char const* arg) { return std::string_view(arg).starts_with("--benchmark_repetitions"); }))
        args.push_back(repetitions.data());
    // And one iteration of the benchmarks that set no time of their own.
    std::string shortest = "--benchmark_min_time=1e-9";
    if (short_run())
        args.push_back(shortest.data());
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
        return 1;
    ErrorWatch watch;
    auto const ran = benchmark::RunSpecifiedBenchmarks(&watch);
    benchmark::Shutdown();
    if (options.finish)
        options.finish();
    return watch.failed() || ran == 0 ? 1 : 0;
}

}  // namespace quillmont::bench
