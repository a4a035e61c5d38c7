#include "workspace/model/json_map_writer.hpp"

#include "workspace/model/auth.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/server_sections.hpp"

namespace tavrel::workspace {

void JsonMapWriter::key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    append_json_string(out_, k);
    out_.push_back(':');
}

void CompactJson::field_str(JsonMapWriter& map, std::string_view key, std::string_view value) {
    map.key(key);
    append_json_string(map.out(), value);
}

void CompactJson::field_opt_str(JsonMapWriter& map, std::string_view key, const std::optional<std::string>& value) {
    if (value) return field_str(map, key, *value);
    map.key(key);
    map.out().append("null");
}

void CompactJson::field_bool(JsonMapWriter& map, std::string_view key, bool value) {
    map.key(key);
    map.out().append(value ? "true" : "false");
}

void CompactJson::field_opt_bool(JsonMapWriter& map, std::string_view key, std::optional<bool> value) {
    if (value) return field_bool(map, key, *value);
    map.key(key);
    map.out().append("null");
}

void CompactJson::field_u64(JsonMapWriter& map, std::string_view key, std::uint64_t value) {
    map.key(key);
    map.out().append(std::to_string(value));
}

void CompactJson::field_str_list(JsonMapWriter& map, std::string_view key, const std::vector<std::string>& values) {
    map.key(key);
    auto& out = map.out();
    out.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_json_string(out, values[i]);
    }
    out.push_back(']');
}

void CompactJson::tag_type(JsonMapWriter& map, std::string_view name) { field_str(map, "type", name); }

namespace {
template <class E>
void enum_member(JsonMapWriter& map, std::string_view key, E v) {
    CompactJson::field_str(map, key, enum_names(v)[static_cast<std::size_t>(v)]);
}
}  // namespace

void RequestJson::field_seq(JsonMapWriter& map, std::uint32_t seq) { CompactJson::field_u64(map, "seq", seq); }

void RequestJson::field_framing(JsonMapWriter& map, Framing framing) { enum_member(map, "framing", framing); }
void RequestJson::field_line_ending(JsonMapWriter& map, LineEnding line_ending) {
    enum_member(map, "lineEnding", line_ending);
}
void RequestJson::field_location(JsonMapWriter& map, AuthLocation location) { enum_member(map, "location", location); }
void RequestJson::field_client_auth(JsonMapWriter& map, OAuth2ClientAuth client_auth) {
    enum_member(map, "clientAuth", client_auth);
}
void RequestJson::field_algorithm(JsonMapWriter& map, JwtAlgorithm algorithm) {
    enum_member(map, "algorithm", algorithm);
}

void ServerJson::field_match(JsonMapWriter& map, MatchKind match) { enum_member(map, "match", match); }
void ServerJson::field_fault(JsonMapWriter& map, MockFault fault) { enum_member(map, "fault", fault); }
void ServerJson::field_mode(JsonMapWriter& map, ReplyMode mode) { enum_member(map, "mode", mode); }

}  // namespace tavrel::workspace
