#pragma once
// A request of the open workspace rendered for a copy that runs outside the app, as "export.curl"
// and "export.snippet" write it and an agent's export redacts it: with its variables filled, or
// with every `{{name}}` left as written; what the authentication allows filled in, and notes that
// tell the reader what the text cannot do by itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/session/core.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"

namespace tavrel::api::send {

inline constexpr std::string_view token_placeholder = "<access-token>";
inline constexpr std::string_view token_note = "<access-token> stands for an OAuth 2.0 access token: get one first.";

struct PreparedExport {
    workspace::render::RenderedRequest request;
    std::vector<std::string> notes;
};

// `resolve`: fill the variables (secrets included); without it every `{{name}}` stays as written.
// A stored OAuth 2.0 token is inserted either way; without one the placeholder and its note stand
// in its place.
std::expected<PreparedExport, ApiError> prepare_export(session::Core& api, const workspace::Request& request,
                                                       const std::optional<std::string>& path, bool resolve);

}  // namespace tavrel::api::send
