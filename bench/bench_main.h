// The main of the benches that keep a browser or the program running from one benchmark to the
// next: the library's own steps, a default number of repetitions, and the end of what they keep.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::bench {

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

// `args`: the command line, the program's name first.
inline int run_benchmarks(std::vector<char*> args, MainOptions options = {})
{
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(options.repetitions);
    if (options.repetitions > 0
        && std::none_of(args.begin(), args.end(), [](char const* arg) { return std::string_view(arg).starts_with("--benchmark_repetitions"); }))
        args.push_back(repetitions.data());
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (options.finish)
        options.finish();
    return 0;
}

}  // namespace quillmont::bench
