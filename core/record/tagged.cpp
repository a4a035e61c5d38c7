#include "core/record/tagged.hpp"

#include <optional>

#include "core/json/buffer_text.hpp"
#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::record {

namespace tagged {

namespace {
using BV = json::BufferedValue;

std::string char_utf8(char32_t ch) {
    std::string s;
    json::append_utf8(s, ch);
    return s;
}

ReadResult<std::size_t> match(std::string_view raw, std::string_view shown, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == raw) return i;
    return read_error(unknown_variant_text(shown, names));
}

bool is_tag_key(const BV& k, std::string_view tag_key) {
    return (k.kind == BV::Kind::string || k.kind == BV::Kind::bytes) && k.str == tag_key;
}
}  // namespace

std::string not_tagged_text(const BV& v, bool unit_as_null, std::string_view name) {
    const std::string found =
        v.kind == BV::Kind::character ? json::debug_string(char_utf8(v.ch)) : json::describe(v, unit_as_null);
    return invalid_type_text(found, "internally tagged enum " + std::string(name));
}

ReadResult<std::size_t> read_tag(const BV& tag, Origin origin, bool unit_as_null,
                                 std::span<const std::string_view> names) {
    if (tag.kind == BV::Kind::string) return match(tag.str, tag.str, names);
    if (origin == Origin::buffered) {
        if (tag.kind == BV::Kind::bytes) return match(tag.str, text::lossy_utf8(tag.str), names);
        if (tag.kind == BV::Kind::u8 || tag.kind == BV::Kind::u64) {
            if (tag.u < names.size()) return static_cast<std::size_t>(tag.u);
            return read_error(invalid_value_text(json::describe_uint(tag.u),
                                                 "variant index 0 <= i < " + std::to_string(names.size())));
        }
    }
    return read_error(invalid_type_text(json::describe(tag, unit_as_null), "variant identifier"));
}

ReadResult<std::size_t> split(BV& v, Origin origin, bool unit_as_null, std::string_view tag_key, std::string_view name,
                              std::span<const std::string_view> names, BV& body) {
    const auto missing = [&] { return read_error(missing_field_text(tag_key)); };
    if (v.kind == BV::Kind::seq) {
        if (v.items.empty()) return missing();
        auto index = read_tag(v.items.front(), origin, unit_as_null, names);
        if (!index) return index;
        body.kind = BV::Kind::seq;
        body.items.reserve(v.items.size() - 1);
        for (std::size_t i = 1; i < v.items.size(); ++i) body.items.push_back(std::move(v.items[i]));
        return index;
    }
    if (v.kind != BV::Kind::map) return read_error(not_tagged_text(v, unit_as_null, name));
    body.kind = BV::Kind::map;
    body.items.reserve(v.items.size());
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        if (is_tag_key(v.items[i], tag_key)) {
            if (chosen) return read_error(duplicate_field_text(tag_key));
            auto index = read_tag(v.items[i + 1], origin, unit_as_null, names);
            if (!index) return index;
            chosen = *index;
            continue;
        }
        body.items.push_back(std::move(v.items[i]));
        body.items.push_back(std::move(v.items[i + 1]));
    }
    if (!chosen) return missing();
    return *chosen;
}

namespace {
bool deeper_than(const Json& v, int limit) {
    std::vector<std::pair<const Json*, int>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [j, d] = stack.back();
        stack.pop_back();
        if (!j->is_structured()) continue;
        if (d > limit) return true;
        for (const auto& e : *j) stack.emplace_back(&e, d + 1);
    }
    return false;
}
}  // namespace

ReadResult<BV> buffer_ahead(TextSrc& s, std::string_view expected) {
    BV out;
    const int c = s.reader().peek_ws();
    if (c == '{') {
        out.kind = BV::Kind::map;
        auto r = s.map("a map", [&](std::string&& key, TextSrc& e) -> ReadResult<void> {
            Json v;
            if (auto a = e.any(v); !a) return a;
            out.items.push_back(BV::make_string(std::move(key)));
            out.items.push_back(json::buffer_json(std::move(v)));
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    if (c == '[') {
        out.kind = BV::Kind::seq;
        auto r = s.seq("a sequence", [&](TextSrc& e, std::size_t) -> ReadResult<void> {
            Json v;
            if (auto a = e.any(v); !a) return a;
            out.items.push_back(json::buffer_json(std::move(v)));
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    return s.invalid_type(expected);
}

ReadResult<BV> buffer_ahead(JsonSrc& s) {
    Json v;
    if (auto a = s.any(v); !a) return std::unexpected(std::move(a.error()));
    if (deeper_than(v, max_depth - s.ctx().depth - 1)) return s.fail("recursion limit exceeded");
    return json::buffer_json(std::move(v));
}

namespace {
// One whole value of JSON text as a buffered value (see `json::buffer_text`).
ReadResult<BV> buffer_text_value(json::TextReader& r) {
    BV out;
    if (auto e = json::buffer_text(r, out); !e) return std::unexpected(std::move(e.error()));
    return out;
}
}  // namespace

ReadResult<std::size_t> split_text(TextSrc& s, std::string_view tag_key, std::string_view expected,
                                   std::span<const std::string_view> names, BV& body) {
    json::TextReader& r = s.reader();
    const auto tag_of = [&]() -> ReadResult<std::size_t> {
        auto tag = buffer_text_value(r);
        if (!tag) return std::unexpected(std::move(tag.error()));
        auto index = read_tag(*tag, Origin::json, false, names);
        if (!index) return s.fail(std::move(index.error().message));
        return index;
    };
    const int c = r.peek_ws();
    if (c == '{') {
        if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
        body.kind = BV::Kind::map;
        std::optional<std::size_t> chosen;
        bool first = true;
        std::string key;
        while (true) {
            auto more = r.map_next_key(first, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            const bool is_tag = key == tag_key;
            if (is_tag && chosen) return s.fail(duplicate_field_text(tag_key));
            if (auto e = r.map_colon(); !e) return std::unexpected(std::move(e.error()));
            if (is_tag) {
                auto index = tag_of();
                if (!index) return index;
                chosen = *index;
                continue;
            }
            auto value = buffer_text_value(r);
            if (!value) return std::unexpected(std::move(value.error()));
            body.items.push_back(BV::make_string(std::move(key)));
            body.items.push_back(std::move(*value));
            key = std::string();
        }
        if (auto e = r.map_end(); !e) return std::unexpected(std::move(e.error()));
        if (!chosen) return s.fail(missing_field_text(tag_key));
        return *chosen;
    }
    if (c == '[') {
        if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
        body.kind = BV::Kind::seq;
        bool first = true;
        auto more = r.seq_has_next(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            if (auto e = r.seq_end(); !e) return std::unexpected(std::move(e.error()));
            return s.fail(missing_field_text(tag_key));
        }
        auto index = tag_of();
        if (!index) return index;
        while (true) {
            more = r.seq_has_next(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto value = buffer_text_value(r);
            if (!value) return std::unexpected(std::move(value.error()));
            body.items.push_back(std::move(*value));
        }
        if (auto e = r.seq_end(); !e) return std::unexpected(std::move(e.error()));
        return index;
    }
    if (c == 'n') {
        if (auto e = r.parse_null(); !e) return std::unexpected(std::move(e.error()));
        return s.fail(invalid_type_text("unit value", expected));
    }
    return s.invalid_type(expected);
}

}  // namespace tagged
}  // namespace tavrel::core::record
