#pragma once
// The three places a record is read from: a JSON value (moved from), JSON text (walked without
// building a value, errors carry their position), and a buffered value. Each offers the same
// small set of operations, which the codecs of record.hpp are written against once.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/describe.hpp"
#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::core::record {

using json::ReadError;
using json::ReadResult;

// Where the value being read stands, counted from the value a read started with: a chain of
// steps on the call stack of the nested reads, each referring to its parent. A step is made when
// a nested value is read and dropped when that read returns; its text is made only when an
// unknown key below it is recorded.
struct ValuePath {
    enum class Kind : std::uint8_t { root, key, index, optional };
    const ValuePath* parent = nullptr;
    Kind kind = Kind::root;
    std::string_view key;  // a key step: the key as the object holds it (alive while its value is read)
    std::size_t index = 0;

    // "settings.repeat.?.colour", "examples.1"; the root alone is ".".
    std::string text() const;
    // The text of `key` under this step: "key" at the root, "<text>.key" below it.
    std::string text_of_key(std::string_view key) const;
};

inline constexpr ValuePath root_path{};

// The paths of the keys a tracked read did not know, in the order met (depth first, in the order
// of each object's entries). One path per key: the list grows only with the value being read.
class Warnings {
public:
    void add(const ValuePath* at, std::string_view key);
    // The paths as recorded (keys exactly as the objects hold them).
    const std::vector<std::string>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t total() const { return entries_.size(); }

private:
    std::vector<std::string> entries_;
};

// A recorded path made fit to show on one line: control characters (and DEL) escaped as \n, \t,
// \r or \u00XX, and a backslash doubled, so that a key cannot forge lines or escapes.
std::string shown_path(std::string_view path);

// Shared by every source of one read: the nesting depth, the path of the value being read, and,
// for a tracked read, the list that records the keys a record did not know instead of dropping
// them silently.
struct ReadCtx {
    int depth = 0;
    Warnings* warnings = nullptr;
    const ValuePath* at = &root_path;
    bool unit_as_null = false;  // buffered values that came from JSON describe null as "null"
    bool plain_floats = false;  // describe floats without exponents (the rpc parameter readers)
    // JSON text describes a null as "unit value", as a document does (the stored request text of
    // the history); otherwise as "null".
    bool text_null_as_unit = false;
    // How JSON text refuses an enumeration value that is neither a string nor an object: by what
    // it is ("invalid type: integer `2`, expected string or map"), as the stored request text does
    // ("..., expected variant identifier"), or as the JSON reader itself, at the value ("expected
    // value", the settings file).
    enum class TextEnum : std::uint8_t { string_or_map, variant_identifier, expected_value };
    TextEnum text_enum = TextEnum::string_or_map;

    void unknown_key(std::string_view key) {
        if (warnings) warnings->add(at, key);
    }
};

// One step of the path for the duration of a nested read (a key, an element's position, or a
// present optional value).
class PathStep {
public:
    struct Optional {};
    PathStep(ReadCtx& ctx, std::string_view key) : ctx_(ctx), self_{ctx.at, ValuePath::Kind::key, key, 0} {
        ctx.at = &self_;
    }
    PathStep(ReadCtx& ctx, std::size_t index) : ctx_(ctx), self_{ctx.at, ValuePath::Kind::index, {}, index} {
        ctx.at = &self_;
    }
    PathStep(ReadCtx& ctx, Optional) : ctx_(ctx), self_{ctx.at, ValuePath::Kind::optional, {}, 0} { ctx.at = &self_; }
    PathStep(const PathStep&) = delete;
    PathStep& operator=(const PathStep&) = delete;
    ~PathStep() { ctx_.at = self_.parent; }

private:
    ReadCtx& ctx_;
    ValuePath self_;
};

inline constexpr int max_depth = json::max_depth;

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);
std::string too_short_text(std::size_t n, std::string_view name, std::size_t fields);
std::string unknown_variant_text(std::string_view text, std::span<const std::string_view> names);
inline constexpr std::string_view kSingleKey = "invalid value: map, expected map with a single key";

// Maps a variant name to its index, or fails with the unknown-variant message. A unit
// enumeration that matches its names itself gives its own; otherwise (null) the names are
// compared in order.
using VariantMatcher = ReadResult<std::size_t> (*)(std::string_view name);
ReadResult<std::size_t> match_variant_name(std::string_view name, std::span<const std::string_view> names,
                                           VariantMatcher match);

// A JSON value being read. Strings and containers are moved out of it.
class JsonSrc {
public:
    JsonSrc(Json& v, ReadCtx& ctx) : v_(&v), ctx_(&ctx) {}
    ReadCtx& ctx() { return *ctx_; }
    ReadError error(std::string msg) const { return ReadError{std::move(msg)}; }
    std::unexpected<ReadError> fail(std::string msg) const { return std::unexpected(error(std::move(msg))); }
    std::unexpected<ReadError> invalid_type(std::string_view expected) {
        return fail(invalid_type_text(json::describe(*v_, ctx_->plain_floats), expected));
    }
    bool is_null() const { return v_->is_null(); }
    ReadResult<void> take_null() { return {}; }

    ReadResult<void> string(std::string& out) {
        if (!v_->is_string()) return invalid_type("a string");
        out = std::move(v_->get_ref<std::string&>());
        return {};
    }
    ReadResult<void> boolean(bool& out) {
        if (!v_->is_boolean()) return invalid_type("a boolean");
        out = v_->get<bool>();
        return {};
    }
    ReadResult<void> uint(std::uint64_t& out, std::uint64_t max, std::string_view exp) {
        if (v_->is_number_unsigned()) return range(v_->get<std::uint64_t>(), max, exp, out);
        if (v_->is_number_integer()) {
            const auto n = v_->get<std::int64_t>();
            if (n >= 0) return range(static_cast<std::uint64_t>(n), max, exp, out);
            return fail(invalid_value_text(json::describe_int(n), exp));
        }
        return invalid_type(exp);
    }
    ReadResult<void> sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp) {
        if (v_->is_number_unsigned()) {
            const auto n = v_->get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(max)) return fail(invalid_value_text(json::describe_uint(n), exp));
            out = static_cast<std::int64_t>(n);
            return {};
        }
        if (v_->is_number_integer()) {
            const auto n = v_->get<std::int64_t>();
            if (n < min || n > max) return fail(invalid_value_text(json::describe_int(n), exp));
            out = n;
            return {};
        }
        return invalid_type(exp);
    }
    ReadResult<void> real(double& out, std::string_view exp) {
        if (!v_->is_number()) return invalid_type(exp);
        out = v_->get<double>();
        return {};
    }
    ReadResult<void> any(Json& out) {
        out = std::move(*v_);
        return {};
    }
    std::size_t size_hint() const { return v_->is_array() ? v_->size() : 0; }

    template <class F>
    ReadResult<void> seq(std::string_view exp, F&& each) {
        if (!v_->is_array()) return invalid_type(exp);
        if (auto d = enter(); !d) return d;
        std::size_t i = 0;
        for (auto& e : v_->get_ref<Json::array_t&>()) {
            JsonSrc child(e, *ctx_);
            PathStep step(*ctx_, i);
            if (auto r = each(child, i++); !r) return r;
        }
        --ctx_->depth;
        return {};
    }

    template <class F>
    ReadResult<void> map(std::string_view exp, F&& each) {
        if (!v_->is_object()) return invalid_type(exp);
        if (auto d = enter(); !d) return d;
        for (auto& [k, e] : v_->get_ref<Json::object_t&>()) {
            JsonSrc child(e, *ctx_);
            PathStep step(*ctx_, k);
            if (auto r = each(std::string(k), child); !r) return r;
        }
        --ctx_->depth;
        return {};
    }

    template <class V>
    ReadResult<void> structure(std::string_view exp, std::size_t nfields, V& vis) {
        if (v_->is_object()) {
            if (auto d = enter(); !d) return d;
            for (auto& [k, e] : v_->get_ref<Json::object_t&>()) {
                const int idx = vis.match(k);
                if (idx < 0) {
                    ctx_->unknown_key(k);
                    continue;
                }
                if (!vis.mark(idx)) return fail(duplicate_field_text(k));
                JsonSrc child(e, *ctx_);
                PathStep step(*ctx_, k);
                if (auto r = vis.read(idx, child); !r) return r;
            }
            --ctx_->depth;
            return vis.done(false, 0, *this);
        }
        if (v_->is_array()) {
            if (auto d = enter(); !d) return d;
            auto& arr = v_->get_ref<Json::array_t&>();
            const std::size_t n = std::min(arr.size(), nfields);
            for (std::size_t i = 0; i < n; ++i) {
                vis.mark(static_cast<int>(i));
                JsonSrc child(arr[i], *ctx_);
                PathStep step(*ctx_, i);
                if (auto r = vis.read(static_cast<int>(i), child); !r) return r;
            }
            --ctx_->depth;
            if (auto r = vis.done(true, n, *this); !r) return r;
            if (arr.size() > nfields)
                return fail("invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array");
            return {};
        }
        return invalid_type(exp);
    }

    ReadResult<std::size_t> unit_enum(std::span<const std::string_view> names, VariantMatcher match = nullptr) {
        if (v_->is_string()) return name_index(v_->get_ref<const std::string&>(), names, match);
        if (v_->is_object()) {
            auto& obj = v_->get_ref<Json::object_t&>();
            if (obj.size() != 1) return fail(std::string(kSingleKey));
            auto idx = name_index(obj.front().first, names, match);
            if (!idx) return idx;
            if (!obj.front().second.is_null())
                return fail(invalid_type_text(json::describe(obj.front().second, ctx_->plain_floats), "unit"));
            return idx;
        }
        return invalid_type("string or map");
    }

private:
    ReadResult<void> range(std::uint64_t n, std::uint64_t max, std::string_view exp, std::uint64_t& out) {
        if (n > max) return fail(invalid_value_text(json::describe_uint(n), exp));
        out = n;
        return {};
    }
    ReadResult<std::size_t> name_index(std::string_view s, std::span<const std::string_view> names,
                                       VariantMatcher match) {
        auto idx = match_variant_name(s, names, match);
        if (!idx) return fail(std::move(idx.error().message));
        return idx;
    }
    ReadResult<void> enter() {
        if (++ctx_->depth >= max_depth) return fail("recursion limit exceeded");
        return {};
    }
    Json* v_;
    ReadCtx* ctx_;
};

// JSON text at the reader's position. Errors carry the position at which reading stopped.
class TextSrc {
public:
    TextSrc(json::TextReader& r, ReadCtx& ctx) : r_(&r), ctx_(&ctx) {}
    ReadCtx& ctx() { return *ctx_; }
    json::TextReader& reader() { return *r_; }
    ReadError error(std::string msg) const { return r_->error(std::move(msg)); }
    std::unexpected<ReadError> fail(std::string msg) const { return std::unexpected(error(std::move(msg))); }
    std::unexpected<ReadError> invalid_type(std::string_view expected) {
        auto found = r_->describe_here();
        if (!found) return std::unexpected(found.error());
        if (ctx_->text_null_as_unit && *found == "null") return fail(invalid_type_text("unit value", expected));
        return fail(invalid_type_text(*found, expected));
    }
    bool is_null() { return r_->peek_ws() == 'n'; }
    ReadResult<void> take_null() { return r_->parse_null(); }

    ReadResult<void> string(std::string& out) {
        if (r_->peek_ws() != '"') return invalid_type("a string");
        return r_->parse_string(out);
    }
    ReadResult<void> boolean(bool& out) {
        const int c = r_->peek_ws();
        if (c != 't' && c != 'f') return invalid_type("a boolean");
        auto b = r_->parse_bool();
        if (!b) return std::unexpected(b.error());
        out = *b;
        return {};
    }
    ReadResult<void> uint(std::uint64_t& out, std::uint64_t max, std::string_view exp) {
        auto n = number(exp);
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
            case json::Number::Kind::u64:
                if (n->u > max) return fail(invalid_value_text(json::describe_uint(n->u), exp));
                out = n->u;
                return {};
            case json::Number::Kind::i64: return fail(invalid_value_text(json::describe_int(n->i), exp));
            case json::Number::Kind::f64: return fail(invalid_type_text(json::describe_float(n->f), exp));
        }
        return {};
    }
    ReadResult<void> sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp) {
        auto n = number(exp);
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
            case json::Number::Kind::u64:
                if (n->u > static_cast<std::uint64_t>(max))
                    return fail(invalid_value_text(json::describe_uint(n->u), exp));
                out = static_cast<std::int64_t>(n->u);
                return {};
            case json::Number::Kind::i64:
                if (n->i < min || n->i > max) return fail(invalid_value_text(json::describe_int(n->i), exp));
                out = n->i;
                return {};
            case json::Number::Kind::f64: return fail(invalid_type_text(json::describe_float(n->f), exp));
        }
        return {};
    }
    ReadResult<void> real(double& out, std::string_view exp) {
        auto n = number(exp);
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
            case json::Number::Kind::u64: out = static_cast<double>(n->u); break;
            case json::Number::Kind::i64: out = static_cast<double>(n->i); break;
            case json::Number::Kind::f64: out = n->f; break;
        }
        return {};
    }
    ReadResult<void> any(Json& out);
    std::size_t size_hint() const { return 0; }

    template <class F>
    ReadResult<void> seq(std::string_view exp, F&& each) {
        if (r_->peek_ws() != '[') return invalid_type(exp);
        if (auto e = r_->enter(); !e) return e;
        bool first = true;
        std::size_t i = 0;
        while (true) {
            auto more = r_->seq_has_next(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            PathStep step(*ctx_, i);
            if (auto r = each(*this, i++); !r) return r;
        }
        return r_->seq_end();
    }

    template <class F>
    ReadResult<void> map(std::string_view exp, F&& each) {
        if (r_->peek_ws() != '{') return invalid_type(exp);
        if (auto e = r_->enter(); !e) return e;
        bool first = true;
        std::string key;
        while (true) {
            auto more = r_->map_next_key(first, key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto c = r_->map_colon(); !c) return c;
            // The entry's own key goes to the reader; the step keeps a copy when it is needed.
            std::string held = ctx_->warnings ? key : std::string();
            PathStep step(*ctx_, held);
            if (auto r = each(std::move(key), *this); !r) return r;
        }
        return r_->map_end();
    }

    template <class V>
    ReadResult<void> structure(std::string_view exp, std::size_t nfields, V& vis) {
        const int c = r_->peek_ws();
        if (c == '{') {
            if (auto e = r_->enter(); !e) return e;
            bool first = true;
            std::string key;
            while (true) {
                auto more = r_->map_next_key(first, key);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                const int idx = vis.match(key);
                if (idx >= 0 && !vis.mark(idx)) return fail(duplicate_field_text(key));
                if (auto col = r_->map_colon(); !col) return col;
                if (idx < 0) {
                    ctx_->unknown_key(key);
                    if (auto s = r_->skip_value(); !s) return s;
                    continue;
                }
                PathStep step(*ctx_, key);
                if (auto r = vis.read(idx, *this); !r) return r;
            }
            auto end = r_->map_end();
            if (!end) return end;
            return vis.done(false, 0, *this);
        }
        if (c == '[') {
            if (auto e = r_->enter(); !e) return e;
            bool first = true;
            std::size_t n = 0;
            while (n < nfields) {
                auto more = r_->seq_has_next(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                vis.mark(static_cast<int>(n));
                PathStep step(*ctx_, n);
                if (auto r = vis.read(static_cast<int>(n), *this); !r) return r;
                ++n;
            }
            // The end is read before the missing-field check, so a missing element is reported
            // after the closing bracket, and extra elements as trailing characters.
            if (n == nfields) {
                if (auto r = vis.done(true, n, *this); !r) return r;
                return r_->seq_end();
            }
            auto end = r_->seq_end();
            if (auto r = vis.done(true, n, *this); !r) return r;
            return end;
        }
        return invalid_type(exp);
    }

    ReadResult<std::size_t> unit_enum(std::span<const std::string_view> names, VariantMatcher match = nullptr);

private:
    ReadResult<json::Number> number(std::string_view exp) {
        const int c = r_->peek_ws();
        if (c != '-' && !(c >= '0' && c <= '9')) return std::unexpected(invalid_type(exp).error());
        return r_->parse_number();
    }
    json::TextReader* r_;
    ReadCtx* ctx_;
};

// A buffered value being read (tagged records and the catalog's entries).
class BufferedSrc {
public:
    using BV = json::BufferedValue;
    BufferedSrc(BV& v, ReadCtx& ctx) : v_(&v), ctx_(&ctx) {}
    ReadCtx& ctx() { return *ctx_; }
    BV& value() { return *v_; }
    ReadError error(std::string msg) const { return ReadError{std::move(msg)}; }
    std::unexpected<ReadError> fail(std::string msg) const { return std::unexpected(error(std::move(msg))); }
    std::string found() const { return json::describe(*v_, ctx_->unit_as_null); }
    std::unexpected<ReadError> invalid_type(std::string_view expected) {
        return fail(invalid_type_text(found(), expected));
    }
    bool is_null() const { return v_->kind == BV::Kind::unit || v_->kind == BV::Kind::none; }
    ReadResult<void> take_null() { return {}; }
    // An optional's inner value: `some` unwraps.
    BufferedSrc unwrap_some() {
        if (v_->kind == BV::Kind::some && !v_->items.empty()) return BufferedSrc(v_->items[0], *ctx_);
        return *this;
    }

    ReadResult<void> string(std::string& out);
    ReadResult<void> boolean(bool& out) {
        if (v_->kind != BV::Kind::boolean) return invalid_type("a boolean");
        out = v_->b;
        return {};
    }
    ReadResult<void> uint(std::uint64_t& out, std::uint64_t max, std::string_view exp);
    ReadResult<void> sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp);
    ReadResult<void> real(double& out, std::string_view exp);
    ReadResult<void> any(Json& out);
    std::size_t size_hint() const { return v_->kind == BV::Kind::seq ? v_->items.size() : 0; }

    template <class F>
    ReadResult<void> seq(std::string_view exp, F&& each) {
        if (v_->kind != BV::Kind::seq) return invalid_type(exp);
        if (auto d = enter(); !d) return d;
        std::size_t i = 0;
        for (auto& e : v_->items) {
            BufferedSrc child(e, *ctx_);
            PathStep step(*ctx_, i);
            if (auto r = each(child, i++); !r) return r;
        }
        --ctx_->depth;
        return {};
    }

    template <class F>
    ReadResult<void> map(std::string_view exp, F&& each) {
        if (v_->kind != BV::Kind::map) return invalid_type(exp);
        if (auto d = enter(); !d) return d;
        for (std::size_t i = 0; i + 1 < v_->items.size(); i += 2) {
            std::string key;
            BufferedSrc ks(v_->items[i], *ctx_);
            if (auto r = ks.string(key); !r) return r;
            BufferedSrc child(v_->items[i + 1], *ctx_);
            std::string held = ctx_->warnings ? key : std::string();
            PathStep step(*ctx_, held);
            if (auto r = each(std::move(key), child); !r) return r;
        }
        --ctx_->depth;
        return {};
    }

    template <class V>
    ReadResult<void> structure(std::string_view exp, std::size_t nfields, V& vis) {
        if (v_->kind == BV::Kind::map) {
            if (auto d = enter(); !d) return d;
            for (std::size_t i = 0; i + 1 < v_->items.size(); i += 2) {
                auto& k = v_->items[i];
                int idx = -1;
                std::string_view key;
                if (k.kind == BV::Kind::string || k.kind == BV::Kind::bytes) {
                    key = k.str;
                    idx = vis.match(key);
                } else if (k.kind == BV::Kind::u8 || k.kind == BV::Kind::u64) {
                    if (k.u < nfields) idx = static_cast<int>(k.u);
                } else {
                    return fail(invalid_type_text(json::describe(k, ctx_->unit_as_null), "field identifier"));
                }
                if (idx < 0) {
                    ctx_->unknown_key(key);
                    continue;
                }
                if (!vis.mark(idx)) return fail(duplicate_field_text(vis.key_of(idx)));
                BufferedSrc child(v_->items[i + 1], *ctx_);
                PathStep step(*ctx_, key.empty() ? vis.key_of(idx) : key);
                if (auto r = vis.read(idx, child); !r) return r;
            }
            --ctx_->depth;
            return vis.done(false, 0, *this);
        }
        if (v_->kind == BV::Kind::seq) {
            if (auto d = enter(); !d) return d;
            const std::size_t n = std::min(v_->items.size(), nfields);
            for (std::size_t i = 0; i < n; ++i) {
                vis.mark(static_cast<int>(i));
                BufferedSrc child(v_->items[i], *ctx_);
                PathStep step(*ctx_, i);
                if (auto r = vis.read(static_cast<int>(i), child); !r) return r;
            }
            --ctx_->depth;
            if (auto r = vis.done(true, n, *this); !r) return r;
            if (v_->items.size() > nfields)
                return fail("invalid length " + std::to_string(v_->items.size()) + ", expected " +
                            std::to_string(nfields) + (nfields == 1 ? " element" : " elements") + " in sequence");
            return {};
        }
        return invalid_type(exp);
    }

    ReadResult<std::size_t> unit_enum(std::span<const std::string_view> names, VariantMatcher match = nullptr);

private:
    ReadResult<void> enter() {
        if (++ctx_->depth >= max_depth) return fail("recursion limit exceeded");
        return {};
    }
    BV* v_;
    ReadCtx* ctx_;
};

}  // namespace tavrel::core::record

namespace tavrel {
namespace rec = core::record;
}
