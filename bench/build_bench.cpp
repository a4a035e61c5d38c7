// The cost of building the C++ tree: the CPU seconds of a clean build, summed from the durations
// of the edges in its .ninja_log, against the same figure for the tree before each record's
// readers were compiled once and the fuzz harnesses left the shipped library.
//
//   bench_build [path/to/.ninja_log]
//
// `make bench` builds the tree from scratch into build-figure with ccache disabled and passes that
// log; without an argument the program reads the log of the build it belongs to, which is only a
// clean-build figure right after a clean build.
//
// Each edge counts once: a later entry for the same output (a rebuild) replaces the earlier one,
// and the outputs of one edge (same start, end and command hash) count as one. With -j4 an edge's
// wall time is close to its CPU time; on a busy machine both figures grow.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "bench/ratio_reporter.hpp"

namespace {

// A clean build of main at 4f0330a (before this change): cmake -G Ninja
// -DCMAKE_BUILD_TYPE=RelWithDebInfo, CCACHE_DISABLE=1 ninja -j4, every default target (389 edges,
// app with its placeholder page), on the shared 16-core machine while other builds ran. The core
// and workspace edges were built a second time at a load average near 25, the one the tree after
// the change was measured at (the first run, at 40 to 68, gave 13118 s); the other areas ran at
// 25 to 40. A busy machine stretches every edge: compare figures measured alike, or measure both
// again on a quiet machine.
constexpr double kBaselineSeconds = 9230;
constexpr double kGoalRatio = 0.5;

struct Entry {
    long start = 0;
    long end = 0;
    std::string hash;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : std::string(TAVREL_BUILD_DIR) + "/.ninja_log";
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "bench_build: cannot read %s\n", path.c_str());
        return 1;
    }
    std::map<std::string, Entry> last;  // by output
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Entry e;
        long mtime = 0;
        std::string output;
        if (!(fields >> e.start >> e.end >> mtime >> output >> e.hash)) continue;
        last[output] = e;
    }
    std::set<std::tuple<long, long, std::string>> edges;
    double seconds = 0;
    for (const auto& [output, e] : last)
        if (edges.emplace(e.start, e.end, e.hash).second) seconds += static_cast<double>(e.end - e.start) / 1000.0;

    std::printf("clean build of the C++ tree: %.0f CPU s over %zu edges (%s)\n", seconds, edges.size(), path.c_str());
    std::printf("before: %.0f CPU s; now %.2fx of it %s\n", kBaselineSeconds, seconds / kBaselineSeconds,
                tavrel::bench::goal_note(seconds / kBaselineSeconds, tavrel::bench::Goal::at_most, kGoalRatio).c_str());
    return 0;
}
