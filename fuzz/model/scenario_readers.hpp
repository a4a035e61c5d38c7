#pragma once
// The fuzzing entry of the scenario model: runs every scenario reader over one JSON value and its
// text, and checks that what reads also writes and reads back equal. Aborts on a broken invariant.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

// `v` is usually the parse of `text`; when it is, a record that reads from the text must read
// equal from the value.
void fuzz_scenario_readers(const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
