#include "testkit/grpc/decode_failure.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <fmt/format.h>

#include <optional>

#include "core/text/utf8.hpp"

namespace tavrel::testkit::grpc {

namespace pb = google::protobuf;
using pb::internal::WireFormatLite;

namespace {

// The parser's own nesting limit.
constexpr int deepest = 100;

// The first fault of `bytes` read as `type`; `base` is where `bytes` start in the whole message.
std::optional<std::string> first_fault(const pb::Descriptor* type, std::string_view bytes, std::size_t base,
                                       int depth) {
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    for (;;) {
        const auto at = base + static_cast<std::size_t>(in.CurrentPosition());
        if (static_cast<std::size_t>(in.CurrentPosition()) == bytes.size()) return std::nullopt;
        const auto tag = in.ReadTag();
        if (tag == 0) return fmt::format("invalid tag at byte {}", at);
        const auto number = WireFormatLite::GetTagFieldNumber(tag);
        const auto wire = WireFormatLite::GetTagWireType(tag);
        if (number == 0) return fmt::format("invalid field number 0 at byte {}", at);
        if (wire > WireFormatLite::WIRETYPE_FIXED32) return fmt::format("invalid wire type {} at byte {}", +wire, at);
        if (wire == WireFormatLite::WIRETYPE_END_GROUP)
            return fmt::format("end of a group never started at byte {}", at);
        const auto* field = type->FindFieldByNumber(static_cast<int>(number));
        const bool nested = field && (field->type() == pb::FieldDescriptor::TYPE_STRING ||
                                      field->type() == pb::FieldDescriptor::TYPE_MESSAGE);
        if (!nested || wire != WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            if (!WireFormatLite::SkipField(&in, tag))
                return fmt::format("field {} at byte {} runs past the end of the message",
                                   field ? field->full_name() : std::to_string(number), at);
            continue;
        }
        std::uint32_t length = 0;
        std::string value;
        if (!in.ReadVarint32(&length) || !in.ReadString(&value, static_cast<int>(length)))
            return fmt::format("field {} at byte {} runs past the end of the message", field->full_name(), at);
        if (field->type() == pb::FieldDescriptor::TYPE_STRING) {
            if (field->file()->syntax() == pb::FileDescriptor::SYNTAX_PROTO3 && !core::text::is_valid_utf8(value))
                return fmt::format("field {} at byte {} is not valid UTF-8", field->full_name(), at);
            continue;
        }
        if (depth + 1 >= deepest) return fmt::format("messages nest deeper than {} at byte {}", deepest, at);
        const auto start = base + static_cast<std::size_t>(in.CurrentPosition()) - value.size();
        if (auto fault = first_fault(field->message_type(), value, start, depth + 1)) return fault;
    }
}

}  // namespace

std::string decode_failure(const pb::Descriptor* type, std::string_view bytes) {
    if (auto fault = first_fault(type, bytes, 0, 0)) return std::move(*fault);
    return fmt::format("not a valid {}", type->full_name());
}

}  // namespace tavrel::testkit::grpc
