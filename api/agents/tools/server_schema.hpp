#pragma once
// The server definition schema agents see, and the builders its sections share. Each call builds
// a new value; any two calls give equal JSON.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::api::agents::tools {

// The whole schema of save_server's "server" (`server_schema` in schemas.hpp is the same value).
Json server_definition_schema();
// An array of {key, value, enabled} rows with `description`; "key" is required.
Json key_value_list_schema(std::string_view description);
// The reply mode of WebSocket and TCP/UDP servers.
Json reply_mode_help();
// The reply-rules array; `with_close` adds the WebSocket close code last.
Json reply_rules_schema(bool with_close);

}  // namespace tavrel::api::agents::tools
