#include "workspace/model/auth.hpp"

#include <cmath>
#include <tuple>

#include "core/json/describe.hpp"
#include "workspace/model/json_map_writer.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

json::ReadResult<Auth> Auth::from_value(Json v) { return rec::from_value<Auth>(std::move(v)); }

json::ReadResult<Auth> Auth::from_json_text(json::TextReader& reader) {
    rec::ReadCtx ctx;
    rec::TextSrc src(reader, ctx);
    Auth out;
    if (auto r = rec::Codec<Auth>::read(src, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

json::ReadResult<Auth> Auth::from_content(json::BufferedValue v) { return rec::from_buffered<Auth>(std::move(v)); }
json::ReadResult<OAuth2Config> OAuth2Config::from_content(json::BufferedValue v) {
    return rec::from_buffered<OAuth2Config>(std::move(v));
}
json::ReadResult<AwsSigV4Config> AwsSigV4Config::from_content(json::BufferedValue v) {
    return rec::from_buffered<AwsSigV4Config>(std::move(v));
}
json::ReadResult<OAuth1Config> OAuth1Config::from_content(json::BufferedValue v) {
    return rec::from_buffered<OAuth1Config>(std::move(v));
}
json::ReadResult<JwtConfig> JwtConfig::from_content(json::BufferedValue v) {
    return rec::from_buffered<JwtConfig>(std::move(v));
}
json::ReadResult<HawkConfig> HawkConfig::from_content(json::BufferedValue v) {
    return rec::from_buffered<HawkConfig>(std::move(v));
}
json::ReadResult<EdgeGridConfig> EdgeGridConfig::from_content(json::BufferedValue v) {
    return rec::from_buffered<EdgeGridConfig>(std::move(v));
}
json::ReadResult<AsapConfig> AsapConfig::from_content(json::BufferedValue v) {
    return rec::from_buffered<AsapConfig>(std::move(v));
}

json::ReadResult<std::optional<Auth>> Auth::optional_from_content(std::optional<json::BufferedValue> v) {
    using K = json::BufferedValue::Kind;
    if (!v || v->kind == K::unit || v->kind == K::none) return std::optional<Auth>{};
    if (v->kind == K::some) {
        if (v->items.empty()) return std::optional<Auth>{};
        json::BufferedValue inner = std::move(v->items.front());
        v = std::move(inner);
    }
    auto auth = from_content(std::move(*v));
    if (!auth) return std::unexpected(auth.error());
    return std::optional<Auth>(std::move(*auth));
}

Json Auth::to_value() const { return rec::to_value(*this); }

namespace {

// The members of a scheme, each after a comma, driven by the same field table and omissions as
// `to_value`.
void append_member(JsonMapWriter& map, std::string&, std::string_view key, const std::string& v) {
    CompactJson::field_str(map, key, v);
}
void append_member(JsonMapWriter& map, std::string&, std::string_view key, bool v) {
    CompactJson::field_bool(map, key, v);
}
void append_member(JsonMapWriter& map, std::string& out, std::string_view key, std::uint64_t v) {
    map.key(key);
    out.append(std::to_string(v));
}
void append_member(JsonMapWriter& map, std::string& out, std::string_view key, std::uint32_t v) {
    map.key(key);
    out.append(std::to_string(v));
}
template <rec::UnitEnum E>
void append_member(JsonMapWriter& map, std::string& out, std::string_view key, E v) {
    map.key(key);
    append_json_string(out, enum_names(v)[static_cast<std::size_t>(v)]);
}
// Each of these members has its own writer (their keys are the same in every scheme).
void append_member(JsonMapWriter& map, std::string&, std::string_view, AuthLocation v) {
    RequestJson::field_location(map, v);
}
void append_member(JsonMapWriter& map, std::string&, std::string_view, OAuth2ClientAuth v) {
    RequestJson::field_client_auth(map, v);
}
void append_member(JsonMapWriter& map, std::string&, std::string_view, JwtAlgorithm v) {
    RequestJson::field_algorithm(map, v);
}

template <class Scheme>
void append_members(JsonMapWriter& map, std::string& out, const Scheme& scheme) {
    std::apply(
        [&](const auto&... f) {
            const auto one = [&](const auto& field) {
                if (rec::Codec<Scheme>::is_written(scheme, field))
                    append_member(map, out, field.key, scheme.*(field.member));
            };
            (one(f), ...);
        },
        Scheme::fields());
}

}  // namespace

void Auth::to_json_bytes(std::string& out) const {
    JsonMapWriter map(out);
    CompactJson::tag_type(map, type_name());
    std::visit([&](const auto& scheme) { append_members(map, out, scheme); }, static_cast<const variant_type&>(*this));
    map.end();
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void append_compact_json(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, k);
                out.push_back(':');
                append_compact_json(out, e);
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                append_compact_json(out, e);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::string: append_json_string(out, v.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_unsigned: out.append(std::to_string(v.get<std::uint64_t>())); return;
        case Json::value_t::number_integer: out.append(std::to_string(v.get<std::int64_t>())); return;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            out.append(std::isfinite(d) ? json::format_float(d) : "null");
            return;
        }
        default: out.append("null"); return;
    }
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::InheritAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::NoAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::BasicAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::BearerAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ApiKeyAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OAuth2Config)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::DigestAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::NtlmAuth)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::AwsSigV4Config)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OAuth1Config)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::JwtConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::HawkConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::EdgeGridConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::AsapConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Auth)
