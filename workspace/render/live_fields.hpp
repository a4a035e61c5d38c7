#pragma once
// The request fields that only a live connection or a GraphQL subscription uses, rendered and,
// where they hold JSON, parsed, so the senders of those protocols get values rather than texts.
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/render/text_renderer.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::render {

// A rendered JSON text: none when blank; a text that reads as JSON only once its unresolved
// references read as null gives that value. Otherwise "<label> not valid JSON: <error>".
WsResult<std::optional<Json>> parse_json_argument(std::string_view label, std::string_view rendered);

// Enabled rows with a non-blank key: the key trimmed, then rendered; the value rendered.
Headers render_env_rows(const std::vector<KeyValue>& rows, const TextRenderer& render);

// Sets `graphql_subscription`, `socketio` and `mcp` of `out` as the request's kind and body ask;
// the subscription falls back to `out.url`, so it runs after the URL is built.
WsResult<void> render_live_fields(const Request& request, const RenderInputs& inputs, const TextRenderer& render,
                                  RenderedRequest& out);

}  // namespace tavrel::workspace::render
