#pragma once
// A fuzzing entry for the readers of environments, variables, workspace and folder settings,
// load tests and stored load runs. Every reader runs over `v` (a JSON value) or `text` (JSON
// text); where one succeeds, the record it gave is written and read again and must come back
// equal (records holding figures compare by their written form, so NaN equals NaN). A broken
// round trip aborts the process, which the fuzzer reports.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_workspace_readers(const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
