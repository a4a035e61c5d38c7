#include "workspace/model/server_outgoing.hpp"

#include "core/json/buffered.hpp"
#include "core/json/describe.hpp"
#include "core/json/text_reader.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

using json::BufferedValue;
using json::ReadResult;

constexpr std::string_view kEnumName = "internally tagged enum OutgoingMessage";
constexpr std::string_view kTag = "type";

ReadResult<OutgoingKind> kind_from_name(std::string_view name) {
    if (auto k = rec::enum_from_name<OutgoingKind>(name)) return *k;
    static constexpr auto names = enum_names(OutgoingKind{});
    return json::read_error(rec::unknown_variant_text(name, names));
}

// The tag must be a string naming a variant.
ReadResult<OutgoingKind> kind_from_value(const Json& tag) {
    if (!tag.is_string()) return json::read_error(rec::invalid_type_text(json::describe(tag), "variant identifier"));
    return kind_from_name(tag.get_ref<const std::string&>());
}

// Reads the variant's keys from what was set aside beside the tag: a map of the other entries, or
// a sequence of the elements after the tag.
ReadResult<OutgoingMessage> read_variant(OutgoingKind kind, BufferedValue rest) {
    auto wrap = [](auto r) -> ReadResult<OutgoingMessage> {
        if (!r) return std::unexpected(r.error());
        return OutgoingMessage{std::move(*r)};
    };
    switch (kind) {
        case OutgoingKind::text: return wrap(rec::from_buffered<OutgoingText>(std::move(rest), true));
        case OutgoingKind::binary: return wrap(rec::from_buffered<OutgoingBinary>(std::move(rest), true));
        case OutgoingKind::event: return wrap(rec::from_buffered<OutgoingEvent>(std::move(rest), true));
        case OutgoingKind::emit: return wrap(rec::from_buffered<OutgoingEmit>(std::move(rest), true));
    }
    return json::read_error("unknown variant");
}

ReadResult<void> fail_at(const json::TextReader& r, std::string msg) {
    return std::unexpected(r.error(std::move(msg)));
}

}  // namespace

ReadResult<OutgoingMessage> OutgoingMessage::from_value(Json v) {
    std::optional<OutgoingKind> kind;
    BufferedValue rest;
    if (v.is_object()) {
        rest.kind = BufferedValue::Kind::map;
        for (auto& [key, val] : v.get_ref<Json::object_t&>()) {
            if (key == kTag) {
                if (kind) return json::read_error(rec::duplicate_field_text(kTag));
                auto k = kind_from_value(val);
                if (!k) return std::unexpected(k.error());
                kind = *k;
                continue;
            }
            rest.items.push_back(BufferedValue::make_string(key));
            rest.items.push_back(json::buffer_json(std::move(val)));
        }
    } else if (v.is_array()) {
        auto& arr = v.get_ref<Json::array_t&>();
        if (arr.empty()) return json::read_error(rec::missing_field_text(kTag));
        auto k = kind_from_value(arr.front());
        if (!k) return std::unexpected(k.error());
        kind = *k;
        rest.kind = BufferedValue::Kind::seq;
        for (std::size_t i = 1; i < arr.size(); ++i) rest.items.push_back(json::buffer_json(std::move(arr[i])));
    } else {
        return json::read_error(rec::invalid_type_text(json::describe(v), kEnumName));
    }
    if (!kind) return json::read_error(rec::missing_field_text(kTag));
    return read_variant(*kind, std::move(rest));
}

ReadResult<OutgoingMessage> OutgoingMessage::from_text(std::string_view text) {
    json::TextReader r(text);
    rec::ReadCtx ctx;
    rec::TextSrc src(r, ctx);
    std::optional<OutgoingKind> kind;
    BufferedValue rest;
    // The tag's value, at the reader: a string naming a variant.
    auto read_tag = [&]() -> ReadResult<void> {
        if (r.peek_ws() != '"') return std::unexpected(src.invalid_type("variant identifier").error());
        std::string name;
        if (auto e = r.parse_string(name); !e) return e;
        auto k = kind_from_name(name);
        if (!k) return fail_at(r, k.error().message);
        kind = *k;
        return {};
    };
    auto set_aside = [&]() -> ReadResult<void> {
        Json value;
        if (auto e = src.any(value); !e) return e;
        rest.items.push_back(json::buffer_json(std::move(value)));
        return {};
    };

    const int c = r.peek_ws();
    if (c == '{') {
        rest.kind = BufferedValue::Kind::map;
        if (auto e = r.enter(); !e) return std::unexpected(e.error());
        bool first = true;
        std::string key;
        while (true) {
            auto more = r.map_next_key(first, key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto e = r.map_colon(); !e) return std::unexpected(e.error());
            if (key == kTag) {
                if (kind) return std::unexpected(r.error(rec::duplicate_field_text(kTag)));
                if (auto e = read_tag(); !e) return std::unexpected(e.error());
                continue;
            }
            rest.items.push_back(BufferedValue::make_string(std::move(key)));
            if (auto e = set_aside(); !e) return std::unexpected(e.error());
        }
        if (auto e = r.map_end(); !e) return std::unexpected(e.error());
    } else if (c == '[') {
        rest.kind = BufferedValue::Kind::seq;
        if (auto e = r.enter(); !e) return std::unexpected(e.error());
        bool first = true;
        while (true) {
            auto more = r.seq_has_next(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto e = kind ? set_aside() : read_tag();
            if (!e) return std::unexpected(e.error());
        }
        if (auto e = r.seq_end(); !e) return std::unexpected(e.error());
    } else {
        return std::unexpected(src.invalid_type(kEnumName).error());
    }
    if (!kind) return std::unexpected(r.error(rec::missing_field_text(kTag)));
    auto msg = read_variant(*kind, std::move(rest));
    if (!msg) return std::unexpected(r.error(msg.error().message));
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return msg;
}

Json OutgoingMessage::to_value() const {
    Json obj = Json::object();
    obj[std::string(kTag)] = std::string(rec::enum_name(kind()));
    Json fields = std::visit([](const auto& b) { return rec::to_value(b); }, body);
    for (auto& [k, v] : fields.get_ref<Json::object_t&>()) obj[k] = std::move(v);
    return obj;
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OutgoingText)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OutgoingBinary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OutgoingEvent)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OutgoingEmit)
