#include "workspace/dynamic/dynamic.hpp"

namespace tavrel::workspace::dynamic {

// The catalogue of dynamic values is not built yet: every "$" name stays unresolved.
std::optional<std::string> evaluate(std::string_view) { return std::nullopt; }

}  // namespace tavrel::workspace::dynamic
