#pragma once
// Schemas shared by several tools: one request as agents give it, its auth, the wait for a run,
// a whole load test, server and scenario.
#include "core/json/json.hpp"

namespace tavrel::api::agents::tools {

Json request_schema();
Json auth_schema();
Json wait_seconds_schema();
Json load_test_schema();
Json server_schema();
Json scenario_schema();

}  // namespace tavrel::api::agents::tools
