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

// The load average over the last minute, from /proc/loadavg (0 where there is none): the machine is
// shared, so each road's figure carries the load it was measured under.
inline double load_average() {
    double one = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1) one = 0;
        std::fclose(f);
    }
    return one;
}

// One row of the speed roads, which `make bench` gathers into its closing table:
// "road: <name> | <figure> | goal <kind> <goal> | met by <margin> | load <1-minute average>".
// The margin is the distance to the goal, in the figure's unit and as a share of the goal. A
// figure of 0 or less (a side that failed) prints "not measured".
inline void print_road(const char* name, double value, Goal kind, double goal, const char* unit = "x") {
    const char* goal_kind = kind == Goal::at_most ? "at most" : "at least";
    if (!(value > 0)) {
        std::printf("road: %s | - | goal %s %g%s | not measured | load %.1f\n", name, goal_kind, goal, unit,
                    load_average());
        std::fflush(stdout);
        return;
    }
    const bool met = kind == Goal::at_most ? value <= goal : value >= goal;
    const double margin = value > goal ? value - goal : goal - value;
    const double share = goal > 0 ? margin / goal * 100 : 0.0;
    std::printf("road: %s | %.2f%s | goal %s %g%s | %s by %.2f%s (%.*f%%) | load %.1f\n", name, value, unit, goal_kind,
                goal, unit, met ? "met" : "NOT met", margin, unit, share < 10 ? 1 : 0, share, load_average());
    std::fflush(stdout);
}

// The row of a road this run could not measure, and why ("no wrk installed").
inline void print_road_skipped(const char* name, Goal kind, double goal, const char* why, const char* unit = "x") {
    std::printf("road: %s | - | goal %s %g%s | skipped: %s | load %.1f\n", name,
                kind == Goal::at_most ? "at most" : "at least", goal, unit, why, load_average());
    std::fflush(stdout);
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
