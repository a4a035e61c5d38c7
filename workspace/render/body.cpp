#include "workspace/render/body.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/quote.hpp"
#include "core/text/trim.hpp"
#include "core/url/form_params.hpp"
#include "workspace/render/body_file.hpp"
#include "workspace/render/media_type.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace::render {
namespace {

constexpr std::string_view kBoundaryPrefix = "----TavrelBoundary";

bool set_and_not_blank(const std::optional<std::string>& s) { return s && !text::is_blank(*s); }

// A JSON string of any text: ill-formed UTF-8 in a rendered value becomes U+FFFD, never an error.
std::string json_string(std::string_view s) {
    return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string form_body(const std::vector<KeyValue>& rows, const TextRenderer& render) {
    url::FormParams params;
    for (const auto& row : rows) {
        if (!row.enabled || text::is_blank(row.key)) continue;
        params.append(render(row.key), render(row.value));
    }
    return params.serialize();
}

WsResult<RenderedBody> multipart_body(const std::vector<MultipartField>& rows, const RenderInputs& inputs,
                                      const TextRenderer& render) {
    const std::string boundary = std::string(kBoundaryPrefix) + random_uuid(false);
    std::string out;
    for (const auto& row : rows) {
        if (!row.enabled || text::is_blank(row.key)) continue;
        const auto name = escape_disposition_param(render(row.key));
        out += "--" + boundary + "\r\n";
        if (!row.file) {
            out += "Content-Disposition: form-data; name=\"" + name + "\"\r\n";
            if (set_and_not_blank(row.content_type)) out += "Content-Type: " + *row.content_type + "\r\n";
            out += "\r\n";
            out += render(row.value);
        } else {
            auto file = read_body_file(render(row.value), inputs);
            if (!file) return ws_error(std::move(file.error()));
            const std::string content_type = set_and_not_blank(row.content_type)
                                                 ? *row.content_type
                                                 : std::string(media_type_for_file_name(file->name));
            out += "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                   escape_disposition_param(file->name) + "\"\r\nContent-Type: " + content_type + "\r\n\r\n";
            out += file->bytes;
        }
        out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return RenderedBody{std::move(out), "multipart/form-data; boundary=" + boundary};
}

// The variables go into the document as the text the user wrote (so number forms survive), once
// it reads as JSON; a text that reads only with its unresolved references taken as null is sent
// as written, the references still in it, like every other text that names an undefined variable.
WsResult<std::string> graphql_body(const GraphqlBody& g, const TextRenderer& render) {
    std::string out = "{\"query\":" + json_string(render(g.query));
    const auto variables = render.trimmed_after(g.variables);
    if (!variables.empty()) {
        if (auto first = json::parse_json(variables);
            !first && !json::parse_json(replace_templates_with_null(variables)))
            return ws_error(
                WorkspaceError::invalid_input("GraphQL variables are not valid JSON: " + first.error().text()));
        out += ",\"variables\":" + variables;
    }
    if (g.operation_name) {
        const auto name = render(*g.operation_name);
        if (!text::is_blank(name)) out += ",\"operationName\":" + json_string(name);
    }
    out += "}";
    return out;
}

}  // namespace

std::string escape_disposition_param(std::string_view s) { return text::escape_quoted(s, text::LineBreaks::as_space); }

std::string replace_templates_with_null(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (true) {
        const auto open = s.find("{{");
        if (open == std::string_view::npos) break;
        const auto close = s.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(s.substr(0, open));
        out += "null";
        s.remove_prefix(close + 2);
    }
    out.append(s);
    return out;
}

WsResult<RenderedBody> render_body(const Body& body, const RenderInputs& inputs, const TextRenderer& render) {
    switch (body.type) {
        case BodyType::none: return RenderedBody{};
        case BodyType::json: return RenderedBody{render(body.text), "application/json"};
        case BodyType::text:
            return RenderedBody{render(body.text),
                                set_and_not_blank(body.content_type) ? *body.content_type : "text/plain"};
        case BodyType::xml: return RenderedBody{render(body.text), "application/xml"};
        case BodyType::form_urlencoded:
            return RenderedBody{form_body(body.form, render), "application/x-www-form-urlencoded"};
        case BodyType::multipart: return multipart_body(body.multipart, inputs, render);
        case BodyType::binary: {
            auto file = read_body_file(render(body.file), inputs);
            if (!file) return ws_error(std::move(file.error()));
            std::string type(media_type_for_file_name(file->name));
            return RenderedBody{std::move(file->bytes), std::move(type)};
        }
        case BodyType::graphql: {
            auto doc = graphql_body(body.graphql, render);
            if (!doc) return ws_error(std::move(doc.error()));
            return RenderedBody{std::move(*doc), "application/json"};
        }
    }
    return RenderedBody{};
}

}  // namespace tavrel::workspace::render
