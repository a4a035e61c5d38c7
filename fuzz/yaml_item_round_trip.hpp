// The round trip shared by the targets over the YAML readers of servers, load tests and
// scenarios (fuzz_yaml_server, fuzz_yaml_load_test, fuzz_yaml_scenario): a record that reads
// writes back as YAML that reads as the same record, and writing that gives the same text again,
// or the process aborts. A record may refuse to be written only when it nests past what the
// readers take back (an empty value read at the last level is written as "[]" one level deeper).
#pragma once

#include <cstdlib>
#include <string_view>

#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::fuzz {

inline constexpr std::string_view kTooDeep = "collections are nested more than";

template <class T>
const T* check_item_round_trip(std::string_view text, T& keep) {
    namespace yaml = workspace::yaml;
    auto rec = yaml::from_yaml_text<T>(text);
    if (!rec) return nullptr;
    auto written = yaml::to_yaml_text(*rec);
    if (!written) {
        if (written.error().message.starts_with(kTooDeep)) return nullptr;
        std::abort();
    }
    auto again = yaml::from_yaml_text<T>(*written);
    if (!again || !(*again == *rec)) std::abort();
    auto rewritten = yaml::to_yaml_text(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    keep = std::move(*rec);
    return &keep;
}

}  // namespace tavrel::fuzz
