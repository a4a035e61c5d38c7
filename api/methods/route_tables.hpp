#pragma once
// The route tables of the method files, which the method table (method_table.hpp) names for
// their methods.
#include <span>

#include "api/domain/route.hpp"

namespace tavrel::api {

std::span<const Route> workspace_routes();
std::span<const Route> env_routes();
std::span<const Route> send_routes();
std::span<const Route> vars_routes();
std::span<const Route> import_routes();
std::span<const Route> catalog_routes();

}  // namespace tavrel::api
