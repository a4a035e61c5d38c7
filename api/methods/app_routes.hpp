#pragma once
#include "api/domain/route.hpp"

namespace tavrel::api {
std::span<const Route> app_routes();
}
