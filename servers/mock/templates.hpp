#pragma once
// Placeholders in the texts a mock sends or tests: "{{request.…}}" reads the request being
// answered, anything else goes to the workspace's variable resolver. Rendering never fails: what
// cannot be rendered stays as written, and the output stays under 32 MiB.
#include <string>
#include <string_view>

#include "servers/mock/mock_request.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers::mock {

// Without a request, "request." placeholders go to the resolver like any other.
std::string render_mock_template(std::string_view text, const MockRequest* request,
                                 const workspace::ResolveContext& variables);

}  // namespace tavrel::servers::mock
