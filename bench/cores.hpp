#pragma once
// The set-up the throughput benchmarks share: settings from the environment
// (TAVREL_BENCH_SERVER_CORE, TAVREL_BENCH_CLIENT_CORES, TAVREL_BENCH_SECONDS), and pinning this
// process to the server's core, which the threads and programs it starts afterwards inherit.
#include <sched.h>

#include <cstdlib>
#include <string>

namespace tavrel::bench {

inline std::string env_or(const char* name, std::string fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// False when the machine has no such core.
inline bool pin_to_core(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace tavrel::bench
