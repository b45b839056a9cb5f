#pragma once
/// A console reporter that also keeps each benchmark's fastest repetition, in
/// the benchmark's own time unit: on a shared machine the minimum is the figure
/// least disturbed by other work, so the summaries quote it.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.function_name;
            const double t = run.GetAdjustedRealTime();
            if (!fastest.count(name) || t < fastest[name]) fastest[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> fastest;  ///< by benchmark name
};
