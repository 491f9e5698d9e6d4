// Reporting shared by the station benchmarks: a baseline and a figure measured in the same run,
// once per repetition, printed as min/median/max of each and of their per-repetition ratio.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.median = v[v.size() / 2];
    s.max = v.back();
    return s;
}

// Prints the baseline, the figure and the ratio figure/baseline of each repetition (so the ratio
// pairs timings taken side by side, never medians of different moments).
inline void report(const char* title, const char* unit, const std::string& baseline_label,
    const std::vector<double>& baseline, const std::string& figure_label, const std::vector<double>& figure,
    const char* goal)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < std::min(baseline.size(), figure.size()); ++i)
        ratios.push_back(baseline[i] > 0 ? figure[i] / baseline[i] : 0.0);
    const Spread b = spread(baseline), f = spread(figure), r = spread(ratios);
    std::printf("%s (%zu repetitions; min / median / max)\n", title, ratios.size());
    std::printf("  baseline %-44s %10.1f / %10.1f / %10.1f %s\n", baseline_label.c_str(), b.min, b.median, b.max, unit);
    std::printf("  figure   %-44s %10.1f / %10.1f / %10.1f %s\n", figure_label.c_str(), f.min, f.median, f.max, unit);
    std::printf("  ratio    %-44s %10.2f / %10.2f / %10.2f   %s\n", "figure / baseline", r.min, r.median, r.max, goal);
}

} // namespace bench
