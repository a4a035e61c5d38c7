#pragma once
// The script API prelude: JavaScript text embedded at build time from prelude.js. Evaluated as a
// global script, its completion value is the setup function.
#include <string_view>

namespace tavrel::script::engine {
std::string_view prelude_text();
}
