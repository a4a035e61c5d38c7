#pragma once
// Runs the readers of auth, settings, application state and outgoing messages over one JSON value
// and one text; every read that succeeds must write back to a value that reads equal (the process
// aborts otherwise). For the fuzz target; nothing else calls it.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_auth_settings_readers(const tavrel::Json& v, std::string_view text);

}  // namespace tavrel::fuzz
