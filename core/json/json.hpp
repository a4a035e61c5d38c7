#pragma once
// The JSON value of the whole system: null, boolean, number (u64, i64 or finite f64), string,
// array, and an object that keeps its keys in insertion order.
#include <nlohmann/json.hpp>

namespace tavrel {
using Json = nlohmann::ordered_json;
}
