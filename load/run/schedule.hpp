#pragma once
// The ramped schedule of a run: stages in order, each moving linearly from the level the previous
// one reached (0 before the first) to its target over its duration; a stage of 0 seconds jumps.
// The level is virtual users, or arrivals per second; under an arrival rate, arrival i is due
// when the rate integrated from the start reaches i + 1/2.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "workspace/model/load_test.hpp"

namespace tavrel::load::run {

class Schedule {
public:
    explicit Schedule(const std::vector<workspace::LoadStage>& stages);

    std::chrono::nanoseconds planned() const { return planned_; }
    double level_at(std::chrono::nanoseconds t) const;
    // When arrival `i` (from 0) is due, from the start; none when it falls after the plan.
    std::optional<std::chrono::nanoseconds> arrival_due(std::uint64_t i) const;

private:
    struct Piece {
        double start_s = 0, duration_s = 0, from = 0, to = 0, before = 0;  // before: arrivals due before it
    };
    std::vector<Piece> pieces_;
    std::chrono::nanoseconds planned_{0};
};

}  // namespace tavrel::load::run
