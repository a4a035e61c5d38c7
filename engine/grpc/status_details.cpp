// The structured details of a status: "grpc-status-details-bin" carries a google.rpc.Status in
// base64, whose details (google.protobuf.Any each) are shown as a JSON array. The code and message
// inside it are not used; "grpc-status" and "grpc-message" give those.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <vector>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/grpc/message.hpp"
#include "engine/grpc/schema_pool.hpp"
#include "engine/grpc/status.hpp"

namespace tavrel::engine::grpc {

namespace {

using pb::internal::WireFormatLite;

struct AnyDetail {
    std::string type_url;
    std::string value;
};

// Reads the length-delimited field that the tag announced.
bool read_bytes(pb::io::CodedInputStream& in, std::string* out) {
    std::uint32_t length = 0;
    if (!in.ReadVarint32(&length)) return false;
    return in.ReadString(out, static_cast<int>(length));
}

// One field the reader does not use: skipped, whatever its wire type.
bool skip(pb::io::CodedInputStream& in, std::uint32_t tag) { return WireFormatLite::SkipField(&in, tag); }

// A google.protobuf.Any: type_url (1, string) and value (2, bytes).
std::optional<AnyDetail> read_any(std::string_view bytes) {
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    AnyDetail any;
    for (;;) {
        const auto tag = in.ReadTag();
        if (tag == 0) {
            if (!in.ExpectAtEnd()) return std::nullopt;
            break;
        }
        const auto number = WireFormatLite::GetTagFieldNumber(tag);
        const auto wire = WireFormatLite::GetTagWireType(tag);
        if (number == 1 || number == 2) {
            if (wire != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) return std::nullopt;
            auto* into = number == 1 ? &any.type_url : &any.value;
            into->clear();
            if (!read_bytes(in, into)) return std::nullopt;
            if (number == 1 && !core::text::is_valid_utf8(any.type_url)) return std::nullopt;
        } else if (number == 0 || !skip(in, tag)) {
            return std::nullopt;
        }
    }
    return any;
}

// The details list of a google.rpc.Status: code (1, int32), message (2, string), details (3,
// repeated Any). None when the bytes are no such message.
std::optional<std::vector<AnyDetail>> read_rpc_status(std::string_view bytes) {
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    std::vector<AnyDetail> details;
    for (;;) {
        const auto tag = in.ReadTag();
        if (tag == 0) {
            if (!in.ExpectAtEnd()) return std::nullopt;
            break;
        }
        const auto number = WireFormatLite::GetTagFieldNumber(tag);
        const auto wire = WireFormatLite::GetTagWireType(tag);
        if (number == 1) {
            std::uint64_t code = 0;
            if (wire != WireFormatLite::WIRETYPE_VARINT || !in.ReadVarint64(&code)) return std::nullopt;
        } else if (number == 2 || number == 3) {
            std::string field;
            if (wire != WireFormatLite::WIRETYPE_LENGTH_DELIMITED || !read_bytes(in, &field)) return std::nullopt;
            if (number == 2) {
                if (!core::text::is_valid_utf8(field)) return std::nullopt;
                continue;
            }
            auto any = read_any(field);
            if (!any) return std::nullopt;
            details.push_back(std::move(*any));
        } else if (number == 0 || !skip(in, tag)) {
            return std::nullopt;
        }
    }
    return details;
}

// One detail: its fields when the schema has its type and its JSON form is an object, else its
// bytes in base64.
Json detail_json(const AnyDetail& any, const SchemaPool* pool) {
    Json out = Json::object();
    out["@type"] = any.type_url;
    const auto slash = any.type_url.rfind('/');
    const auto name = slash == std::string::npos ? any.type_url : any.type_url.substr(slash + 1);
    const auto* type = pool && pool->pool ? pool->pool->FindMessageTypeByName(name) : nullptr;
    if (type) {
        if (auto text = message_json_of(*pool, type, any.value)) {
            Json fields = Json::parse(*text, nullptr, false);
            if (fields.is_object()) {
                for (auto& [key, value] : fields.items()) out[key] = std::move(value);
                return out;
            }
        }
    }
    out["value"] = core::text::base64_encode(any.value);
    return out;
}

}  // namespace

std::string grpc_status_details_text(std::string_view header_value, const SchemaPool* pool) {
    auto text = core::text::lossy_utf8(header_value);
    const auto bytes = decode_base64_lenient(core::text::trim(text));
    if (!bytes) return text;
    const auto details = read_rpc_status(*bytes);
    if (!details) return text;
    Json list = Json::array();
    for (const auto& any : *details) list.push_back(detail_json(any, pool));
    try {
        return list.dump(2);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace tavrel::engine::grpc
