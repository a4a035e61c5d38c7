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

// The span of the run within which a loop's arrivals start at one wake-up of its driver: waking
// for each arrival alone was most of a steady rate's cost, a whole millisecond added up to 1 ms
// to every arrival's latency.
inline constexpr std::chrono::microseconds arrival_wake_window{200};

class Schedule {
public:
    explicit Schedule(const std::vector<workspace::LoadStage>& stages);

    std::chrono::nanoseconds planned() const { return planned_; }
    double level_at(std::chrono::nanoseconds t) const;
    // When arrival `i` (from 0) is due, from the start; none when it falls after the plan.
    std::optional<std::chrono::nanoseconds> arrival_due(std::uint64_t i) const;
    // When a driver that starts every `step`th arrival should wake for arrival `i`: the due time
    // of the last of its arrivals i, i + step, ... that fall in the same `arrival_wake_window` of
    // the run as `i` (at most `limit` after it), so that one wake-up starts them all and none
    // starts before it is due. None when `i` falls after the plan.
    std::optional<std::chrono::nanoseconds> arrival_wake(std::uint64_t i, std::uint64_t step,
                                                         std::uint64_t limit = 1024) const;

private:
    struct Piece {
        double start_s = 0, duration_s = 0, from = 0, to = 0, before = 0;  // before: arrivals due before it
    };
    std::vector<Piece> pieces_;
    std::chrono::nanoseconds planned_{0};
};

}  // namespace tavrel::load::run
