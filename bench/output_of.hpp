#pragma once
// What a reference program printed on its standard output (wrk's, h2load's, a node driver's):
// the benchmarks read their peers' figures from it.
#include <cstdio>
#include <string>

namespace tavrel::bench {

inline std::string output_of(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace tavrel::bench
