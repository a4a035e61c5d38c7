#pragma once
// The answer of a matched route (or of the step of its sequence that is due): status, header rows
// and body rendered through mock templates. Configuration problems become warnings and the
// faulty part is left out; nothing here fails the request.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "servers/http/message.hpp"
#include "servers/mock/mock_request.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers::mock {

struct MockReply {
    std::uint16_t status = 200;
    http::Headers headers;  // lower-case names
    std::string body;
    std::vector<std::string> warnings;
};

// `body_type`: the route's own body's guessed content type when it is known beforehand
// (`CompiledRoutes::body_types`); used when no step answers.
MockReply build_mock_reply(const workspace::MockRoute& route, const workspace::MockStep* step,
                           const MockRequest& request, const workspace::ResolveContext& variables,
                           const std::optional<std::string>& body_type = std::nullopt);

// The content type a body gets when no header row names one (empty for an empty body).
std::string guess_content_type(std::string_view body);

// A token of HTTP's header-name grammar.
bool is_header_name(std::string_view name);
// No control character other than tab, and no DEL.
bool is_header_value(std::string_view value);

}  // namespace tavrel::servers::mock
