#include "core/record/sources.hpp"

#include "core/json/describe.hpp"
#include "core/record/tagged.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::record {

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    std::string s = "invalid type: ";
    s.append(found).append(", expected ").append(expected);
    return s;
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
    std::string s = "invalid value: ";
    s.append(found).append(", expected ").append(expected);
    return s;
}
std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string too_short_text(std::size_t n, std::string_view name, std::size_t fields) {
    return "invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
           std::to_string(fields) + (fields == 1 ? " element" : " elements");
}
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names) {
    std::string s = "unknown variant `";
    s.append(text).append("`, expected ").append(json::expected_one_of(names));
    return s;
}
ReadResult<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names,
                                           VariantMatcher match) {
    if (match != nullptr) return match(name);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return json::read_error(unknown_variant_text(name, names));
}

// ---- paths and warnings

namespace {

void append_steps(std::string& out, const ValuePath* p) {
    if (p == nullptr || p->kind == ValuePath::Kind::root) return;
    append_steps(out, p->parent);
    if (p->parent != nullptr && p->parent->kind != ValuePath::Kind::root) out += '.';
    switch (p->kind) {
        case ValuePath::Kind::key: out.append(p->key); break;
        case ValuePath::Kind::index: out += std::to_string(p->index); break;
        case ValuePath::Kind::optional: out += '?'; break;
        case ValuePath::Kind::root: break;
    }
}

}  // namespace

std::string ValuePath::text() const {
    std::string out;
    append_steps(out, this);
    return out.empty() ? std::string(".") : out;
}

std::string ValuePath::text_of_key(std::string_view key) const {
    std::string out;
    append_steps(out, this);
    // A key step always writes its parent's prefix, so an empty key below a step still shows
    // its dot ("settings.").
    if (kind != Kind::root) out += '.';
    out.append(key);
    return out;
}

void Warnings::add(const ValuePath* at, std::string_view key) {
    entries_.push_back(at ? at->text_of_key(key) : std::string(key));
}

std::string shown_path(std::string_view path) {
    static constexpr char hex[] = "0123456789abcdef";
    auto escape = [&](std::string& out, unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xf];
    };
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const auto next = [&](std::size_t k) {
            return i + k < path.size() ? static_cast<unsigned char>(path[i + k]) : 0u;
        };
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            escape(out, c);
        } else if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            // C1 controls (U+0080 to U+009F), NEL among them.
            escape(out, next(1));
            ++i;
        } else if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            // The line and paragraph separators.
            escape(out, 0x2000u | (next(2) - 0x80u));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// ---- TextSrc

ReadResult<void> TextSrc::any(Json& out) {
    auto v = json::read_value(*r_);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

ReadResult<std::size_t> TextSrc::unit_enum(std::span<const std::string_view> names, VariantMatcher match) {
    const int c = r_->peek_ws();
    auto lookup = [&](std::string_view s) -> ReadResult<std::size_t> {
        auto idx = match_variant_name(s, names, match);
        if (!idx) return fail(std::move(idx.error().message));
        return idx;
    };
    if (c == '"') {
        std::string s;
        if (auto e = r_->parse_string(s); !e) return std::unexpected(e.error());
        return lookup(s);
    }
    if (c == '{') {
        // The whole object is read first: its number of entries is judged before any name.
        auto obj = json::read_value(*r_);
        if (!obj) return std::unexpected(obj.error());
        const auto& map = obj->get_ref<const Json::object_t&>();
        if (map.size() != 1) return fail(std::string(kSingleKey));
        auto idx = lookup(map.front().first);
        if (!idx) return idx;
        if (!map.front().second.is_null()) return fail(invalid_type_text(json::describe(map.front().second), "unit"));
        return idx;
    }
    switch (ctx_->text_enum) {
        case ReadCtx::TextEnum::string_or_map: break;
        case ReadCtx::TextEnum::variant_identifier: return std::unexpected(invalid_type("variant identifier").error());
        case ReadCtx::TextEnum::expected_value:
            if (c < 0) return std::unexpected(r_->peek_error("EOF while parsing a value"));
            return std::unexpected(r_->peek_error("expected value"));
    }
    return std::unexpected(invalid_type("string or map").error());
}

// ---- BufferedSrc

ReadResult<void> BufferedSrc::string(std::string& out) {
    if (v_->kind == BV::Kind::string) {
        out = std::move(v_->str);
        return {};
    }
    if (v_->kind == BV::Kind::bytes) {
        if (!text::is_valid_utf8(v_->str)) return fail(invalid_value_text("byte array", "a string"));
        out = std::move(v_->str);
        return {};
    }
    return invalid_type("a string");
}

ReadResult<void> BufferedSrc::uint(std::uint64_t& out, std::uint64_t max, std::string_view exp) {
    if (v_->is_unsigned()) {
        if (v_->u > max) return fail(invalid_value_text(json::describe_uint(v_->u), exp));
        out = v_->u;
        return {};
    }
    if (v_->is_integer()) {
        if (v_->i < 0) return fail(invalid_value_text(json::describe_int(v_->i), exp));
        const auto n = static_cast<std::uint64_t>(v_->i);
        if (n > max) return fail(invalid_value_text(json::describe_int(v_->i), exp));
        out = n;
        return {};
    }
    return invalid_type(exp);
}

ReadResult<void> BufferedSrc::sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp) {
    if (v_->is_unsigned()) {
        if (v_->u > static_cast<std::uint64_t>(max)) return fail(invalid_value_text(json::describe_uint(v_->u), exp));
        out = static_cast<std::int64_t>(v_->u);
        return {};
    }
    if (v_->is_integer()) {
        if (v_->i < min || v_->i > max) return fail(invalid_value_text(json::describe_int(v_->i), exp));
        out = v_->i;
        return {};
    }
    return invalid_type(exp);
}

ReadResult<void> BufferedSrc::real(double& out, std::string_view exp) {
    if (v_->is_unsigned()) out = static_cast<double>(v_->u);
    else if (v_->is_integer()) out = static_cast<double>(v_->i);
    else if (v_->kind == BV::Kind::f32 || v_->kind == BV::Kind::f64) out = v_->f;
    else return invalid_type(exp);
    return {};
}

namespace {
Json buffered_to_json(json::BufferedValue& v) {
    using K = json::BufferedValue::Kind;
    switch (v.kind) {
        case K::boolean: return Json(v.b);
        case K::u8:
        case K::u16:
        case K::u32:
        case K::u64: return Json(v.u);
        case K::i8:
        case K::i16:
        case K::i32:
        case K::i64: return Json(v.i);
        case K::f32:
        case K::f64: return Json(v.f);
        case K::character: {
            std::string s;
            json::append_utf8(s, v.ch);
            return Json(s);
        }
        case K::string:
        case K::bytes: return Json(std::move(v.str));
        case K::none:
        case K::unit: return Json(nullptr);
        case K::some:
        case K::newtype: return v.items.empty() ? Json(nullptr) : buffered_to_json(v.items[0]);
        case K::seq: {
            Json arr = Json::array();
            for (auto& e : v.items) arr.push_back(buffered_to_json(e));
            return arr;
        }
        case K::map: {
            Json obj = Json::object();
            for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
                auto& k = v.items[i];
                std::string key = (k.kind == K::string || k.kind == K::bytes) ? k.str
                                  : k.is_unsigned()                           ? std::to_string(k.u)
                                  : k.is_integer()                            ? std::to_string(k.i)
                                                                              : std::string();
                obj[key] = buffered_to_json(v.items[i + 1]);
            }
            return obj;
        }
    }
    return Json(nullptr);
}
}  // namespace

ReadResult<void> BufferedSrc::any(Json& out) {
    out = buffered_to_json(*v_);
    return {};
}

ReadResult<std::size_t> BufferedSrc::unit_enum(std::span<const std::string_view> names, VariantMatcher match) {
    auto lookup = [&](std::string_view s) -> ReadResult<std::size_t> {
        auto idx = match_variant_name(s, names, match);
        if (!idx) return fail(std::move(idx.error().message));
        return idx;
    };
    if (v_->kind == BV::Kind::string) return lookup(v_->str);
    if (v_->kind == BV::Kind::map) {
        if (v_->map_size() != 1) return fail(std::string(kSingleKey));
        auto& k = v_->items[0];
        auto& val = v_->items[1];
        ReadResult<std::size_t> idx;
        if (k.kind == BV::Kind::string) {
            idx = lookup(k.str);
        } else if (k.kind == BV::Kind::bytes) {
            idx = text::is_valid_utf8(k.str) ? lookup(k.str) : lookup(text::lossy_utf8(k.str));
        } else if (k.kind == BV::Kind::u8 || k.kind == BV::Kind::u64) {
            if (k.u >= names.size())
                return fail(invalid_value_text(json::describe_uint(k.u),
                                               "variant index 0 <= i < " + std::to_string(names.size())));
            idx = static_cast<std::size_t>(k.u);
        } else {
            return fail(invalid_type_text(json::describe(k, ctx_->unit_as_null), "variant identifier"));
        }
        if (!idx) return idx;
        const bool empty_map = val.kind == BV::Kind::map && val.items.empty();
        if (val.kind != BV::Kind::unit && !empty_map)
            return fail(invalid_type_text(json::describe(val, ctx_->unit_as_null), "unit"));
        return idx;
    }
    return invalid_type("string or map");
}

}  // namespace tavrel::core::record
