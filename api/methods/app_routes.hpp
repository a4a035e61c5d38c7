#pragma once
#include "api/methods/route.hpp"

namespace tavrel::api {
std::span<const Route> app_routes();
}
