#pragma once
// The texts of the built-in libraries that scripts `require`, as embedded in the worker program.
#include "core/expected.hpp"
#include <string>
#include <vector>

namespace tavrel::script::engine {

struct LibraryText {
    std::string name;  // the module name scripts require, e.g. "lodash" or "csv-parse/sync"
    std::string text;  // a CommonJS module body
};

// The library table, in its order.
std::expected<std::vector<LibraryText>, std::string> library_texts();

}  // namespace tavrel::script::engine
