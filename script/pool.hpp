#pragma once
// The pool of worker processes that run scripts. Workers start on demand (each warms up and
// confines itself before it answers), idle ones wait for the next run, at most `cap` live at
// once; beyond that, runs wait for a worker to come back.
#include <sys/types.h>

#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <string>

namespace tavrel::script::pool {

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::uint64_t memory_limit = 0;
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();  // kills the process and reaps it
};

// A warm worker for runs with this memory limit, or the reason none could be started.
std::expected<std::unique_ptr<Worker>, std::string> acquire(std::uint64_t memory_limit);
// Gives a worker back: kept for the next run when `reusable`, else killed.
void release(std::unique_ptr<Worker> worker, bool reusable);
void set_program(std::string path);

}  // namespace tavrel::script::pool
