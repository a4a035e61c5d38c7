#pragma once
// The body of an HTTP request as sent: bytes and the content type that goes with them when the
// user set none. Texts are rendered as they stand; form bodies use the URL layer's
// application/x-www-form-urlencoded serializer; files come through `read_body_file`.
#include <optional>
#include <string>
#include <string_view>

#include "workspace/model/body.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/render/text_renderer.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::render {

struct RenderedBody {
    std::string bytes;
    std::optional<std::string> content_type;  // the default Content-Type
};

// Fails only on a body file that cannot be read or is refused, and on GraphQL variables that are
// not JSON.
WsResult<RenderedBody> render_body(const Body& body, const RenderInputs& inputs, const TextRenderer& render);

// A quoted-string parameter of Content-Disposition: "\" and the double quote escaped, CR and LF
// each replaced by a space, so a name can neither end the quotes nor the header line.
std::string escape_disposition_param(std::string_view text);

// Every "{{…}}" stretch replaced by null, so a JSON text with references left unresolved can
// still be read ({"id": {{id}}} reads as {"id": null}). An unclosed "{{" and what follows stay.
std::string replace_templates_with_null(std::string_view text);

}  // namespace tavrel::workspace::render
