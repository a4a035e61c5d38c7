#pragma once
// For the JSON fuzz target: runs every reader of server definitions, their sections and the mock
// records over a value and over a text. Where a read succeeds, the record written and read back
// (as a value and as compact JSON text) must be equal; otherwise the process aborts.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_server_readers(const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
