// Shared by the benches that time the portal's own calls while something floods the program: the
// figures of a list of call times, and the machine's load to print beside them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <numeric>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmont::bench {

// Mean, 99th percentile and slowest of the times (milliseconds), and how many there were.
struct CallFigures {
    double mean { 0 };
    double p99 { 0 };
    double max { 0 };
    std::size_t count { 0 };
};

// `times`: a JSON array of numbers, as a page's timing loop returns it.
inline CallFigures figures_of(nlohmann::json const& times)
{
    std::vector<double> values;
    for (auto const& t : times)
        values.push_back(t.get<double>());
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return { std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size()),
        values[values.size() * 99 / 100], values.back(), values.size() };
}

// The one- and five-minute load averages from /proc/loadavg; -1 each when it cannot be read.
inline std::pair<double, double> load_average()
{
    std::ifstream file("/proc/loadavg");
    double one = -1;
    double five = -1;
    file >> one >> five;
    return { one, five };
}

}  // namespace quillmont::bench
