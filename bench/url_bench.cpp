// Throughput of parse_url over the web-platform-tests inputs that parse (each with its base)
// and the real-world-looking addresses in bench/url_inputs.txt. bench/url_bench.sh runs Node's
// built-in URL over the same list (bench/url_bench_node.mjs) and prints the ratio.
#include "platform/url/url.h"
#include "../tests/unit/url_test_data.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Input {
    std::string text;
    std::string base;  // empty: none
};

// The same list bench/url_bench_node.mjs builds: every successful conformance entry, then each
// line of url_inputs.txt fifty times with "{n}" replaced by 0..49.
std::vector<Input> load_inputs()
{
    std::vector<Input> inputs;
    for (auto const& entry : quillmont::url::testing::load_url_test_data()) {
        if (entry.is_string() || entry.value("failure", false))
            continue;
        Input input{entry.at("input").get<std::string>(), {}};
        if (entry.contains("base") && !entry.at("base").is_null())
            input.base = entry.at("base").get<std::string>();
        inputs.push_back(std::move(input));
    }
    std::ifstream file(QM_TEST_DATA "/../../bench/url_inputs.txt");
    std::vector<std::string> templates;
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            templates.push_back(line);
    for (int n = 0; n < 50; ++n) {
        for (auto const& line : templates) {
            std::string text;
            std::string_view rest = line;
            for (std::size_t at; (at = rest.find("{n}")) != std::string_view::npos; rest.remove_prefix(at + 3)) {
                text.append(rest.substr(0, at));
                text += std::to_string(n);
            }
            text.append(rest);
            inputs.push_back({std::move(text), {}});
        }
    }
    return inputs;
}

void BM_ParseUrl(benchmark::State& state)
{
    std::vector<Input> const inputs = load_inputs();
    std::size_t failures = 0;
    for (auto _ : state) {
        for (auto const& input : inputs) {
            if (input.base.empty()) {
                auto url = quillmont::url::parse_url(input.text);
                failures += !url.has_value();
                benchmark::DoNotOptimize(url);
            } else {
                // Like `new URL(input, base)`: the base string is parsed every time too.
                auto const base = quillmont::url::parse_url(input.base);
                auto url = quillmont::url::parse_url(input.text, base ? &*base : nullptr);
                failures += !url.has_value();
                benchmark::DoNotOptimize(url);
            }
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
    state.counters["inputs"] = static_cast<double>(inputs.size());
    state.counters["failures_per_pass"] = static_cast<double>(failures) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseUrl)->Unit(benchmark::kMillisecond)->MinTime(quillmont::bench::min_time(2.0));

}  // namespace

int main(int argc, char** argv) { return quillmont::bench::run_benchmarks({ argv, argv + argc }); }
