#pragma once
// A console reporter that also keeps each benchmark's time per iteration, so a benchmark program
// can print the ratios its goals are stated in, and the note every figure carries: its goal and
// whether this run met it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tavrel::bench {

enum class Goal { at_most, at_least };

// "(goal: at most 1.3x: met)", "(goal: at least 0.9x: NOT MET)"; `unit` follows each number.
inline std::string goal_note(double value, Goal kind, double goal, const char* unit = "x") {
    const bool met = kind == Goal::at_most ? value <= goal : value >= goal;
    char out[128];
    std::snprintf(out, sizeof out, "(goal: %s %g%s: %s)", kind == Goal::at_most ? "at most" : "at least", goal, unit,
                  met ? "met" : "NOT MET");
    return out;
}

// Prints "<label>: <value><unit> (goal: ...: met)".
inline void print_figure(const char* label, double value, Goal kind, double goal, const char* unit = "x") {
    std::printf("%s: %.2f%s %s\n", label, value, unit, goal_note(value, kind, goal, unit).c_str());
}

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
    // Prints "<label>: <a/b>x (goal: ...: met)", or says that a measure is missing.
    void ratio(const char* label, const std::string& a, const std::string& b, Goal kind, double goal) const {
        const double ta = time(a), tb = time(b);
        if (ta > 0 && tb > 0) print_figure(label, ta / tb, kind, goal);
        else
            std::printf("%s: not measured (goal: %s %gx)\n", label, kind == Goal::at_most ? "at most" : "at least",
                        goal);
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace tavrel::bench
