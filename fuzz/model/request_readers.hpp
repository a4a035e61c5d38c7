#pragma once
// A fuzzing entry for the readers of saved requests and their parts: every reader runs over the
// value and over the text, and any record that reads must write and read back equal (the process
// aborts when one does not). Reading errors are expected and ignored.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_request_readers(const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
