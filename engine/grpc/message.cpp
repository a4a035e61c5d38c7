#include "engine/grpc/message.hpp"

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "engine/grpc/framing.hpp"
#include "engine/grpc/schema_pool.hpp"

namespace tavrel::engine::grpc {

namespace {

// Nested messages in a template are filled this deep; recursive types stop there.
constexpr int template_depth = 3;

pb::util::JsonPrintOptions print_options() {
    pb::util::JsonPrintOptions o;
    o.add_whitespace = true;
    o.always_print_primitive_fields = true;
    o.preserve_proto_field_names = false;
    return o;
}

std::unique_ptr<pb::Message> new_message(const SchemaPool& pool, const pb::Descriptor* type) {
    const auto* proto = pool.factory.GetPrototype(type);
    return std::unique_ptr<pb::Message>(proto->New());
}

// The printer indents by one blank and ends with a line break; the message text is indented by
// two and has none. Strings in the printer's output never hold a raw line break, so each line's
// leading blanks are its indentation.
std::string trimmed_json(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    bool line_start = true;
    for (char c : text) {
        if (line_start && c == ' ') {
            out += "  ";
            continue;
        }
        line_start = c == '\n';
        out += c;
    }
    return out;
}

void fill_template(pb::Message& m, int depth) {
    if (depth >= template_depth) return;
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const auto* f = d->field(i);
        if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE || f->is_repeated() || f->real_containing_oneof())
            continue;
        if (f->message_type()->file()->name().starts_with("google/protobuf/")) continue;
        fill_template(*r->MutableMessage(&m, f), depth + 1);
    }
}

}  // namespace

Result<EncodedMessage> encode_grpc_message(const GrpcMethod& method, std::string_view json) {
    const auto* type = method.input();
    auto invalid = [type](std::string_view why) {
        return http::fail(ErrorKind::invalid_request, fmt::format("The message is not a valid {}: {}", type->full_name(), why));
    };
    std::string text(core::text::trim(json));
    if (text.empty()) text = "{}";
    // The JSON itself is judged by our reader, for its line and column.
    if (auto parsed = core::json::parse_json(text); !parsed) return invalid(parsed.error().text());
    auto msg = new_message(*method.pool, type);
    pb::util::JsonParseOptions po;
    po.ignore_unknown_fields = false;
    if (auto st = pb::util::JsonStringToMessage(text, msg.get(), po); !st.ok()) return invalid(std::string(st.message()));
    EncodedMessage out;
    if (!msg->SerializeToString(&out.bytes)) return invalid("it could not be encoded");
    if (out.bytes.size() > max_message_bytes)
        return http::fail(ErrorKind::invalid_request, fmt::format("The message is {} bytes, more than the {} MB limit",
                                                                  out.bytes.size(), max_message_mb));
    std::string written;
    if (pb::util::MessageToJsonString(*msg, &written, print_options()).ok()) out.json = trimmed_json(std::move(written));
    return out;
}

DecodedMessage decode_grpc_message(const GrpcMethod& method, std::string_view bytes) {
    auto msg = new_message(*method.pool, method.output());
    if (!msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return {false, fmt::format("failed to decode Protobuf message: invalid {} encoding", method.output()->full_name())};
    std::string written;
    if (auto st = pb::util::MessageToJsonString(*msg, &written, print_options()); !st.ok())
        return {false, std::string(st.message())};
    return {true, trimmed_json(std::move(written))};
}

std::string grpc_message_template(const google::protobuf::Descriptor* type) {
    pb::DynamicMessageFactory factory(type->file()->pool());
    std::unique_ptr<pb::Message> msg(factory.GetPrototype(type)->New());
    fill_template(*msg, 0);
    std::string written;
    if (!pb::util::MessageToJsonString(*msg, &written, print_options()).ok()) return "{}";
    return trimmed_json(std::move(written));
}

}  // namespace tavrel::engine::grpc
