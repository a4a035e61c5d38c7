#pragma once
// A console reporter that also keeps each benchmark's time per iteration, so a benchmark program
// can print the ratios its goals are stated in.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tavrel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) ns_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = ns_.find(name);
        return it == ns_.end() ? 0 : it->second;
    }
    // Prints "<label>: <a/b>x (goal: <goal>)".
    void ratio(const char* label, const std::string& a, const std::string& b, const char* goal) const {
        const double ta = time(a), tb = time(b);
        if (ta > 0 && tb > 0) std::printf("%s: %.2fx (goal: %s)\n", label, ta / tb, goal);
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace tavrel::bench
