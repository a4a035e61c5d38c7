#pragma once
// The route table of "import.curl", "export.curl" and "export.snippet" (export_methods.cpp).
#include <span>

#include "api/domain/route.hpp"

namespace tavrel::api {
std::span<const Route> export_routes();
}
