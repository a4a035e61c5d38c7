#pragma once
// What the run tools answer when they only act on a run: the tools that stop a collection run or
// a load test name the run they stopped, save_load_test the test it saved.
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

// {"stopped": the run's id}.
struct StoppedRun {
    std::string stopped;

    static constexpr std::string_view record_name = "stopped run";
    static constexpr auto fields() { return std::tuple{rec::field("stopped", &StoppedRun::stopped)}; }
    bool operator==(const StoppedRun&) const = default;
};

// {"id", "name"} of a saved load test.
struct SavedLoadTest {
    std::string id;
    std::string name;

    static constexpr std::string_view record_name = "saved load test";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &SavedLoadTest::id), rec::field("name", &SavedLoadTest::name)};
    }
    bool operator==(const SavedLoadTest&) const = default;
};

}  // namespace tavrel::api::agents::tools
