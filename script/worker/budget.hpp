#pragma once
// The worker's malloc budget (budget.cpp): while a script runs, malloc refuses beyond a ceiling.
#include <cstdint>

namespace tavrel::script::worker {

// Lets the process allocate `more` bytes beyond what it holds now, no further.
void limit_allocations(std::uint64_t more);
void lift_allocation_limit();

}  // namespace tavrel::script::worker
