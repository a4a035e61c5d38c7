#include "workspace/yaml/source.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "core/json/describe.hpp"
#include "workspace/yaml/scalar.hpp"

namespace tavrel::workspace::yaml {

// ---- ReadState

ReadState::ReadState(const Document& doc)
    : doc_(&doc),
      alias_cap_(limits::alias_factor * std::uint64_t{doc.events().size()}),
      work_cap_(std::max(limits::work_factor * std::uint64_t{doc.events().size()}, limits::work_floor)),
      bytes_cap_(std::max(limits::alias_bytes_factor * doc.text_bytes(), limits::alias_bytes_floor)) {}

std::string ReadState::path_text(std::size_t segments) const {
    std::string out;
    const std::size_t n = std::min({segments, path_shown_, path_.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const auto& s = path_[i];
        if (s.is_index) {
            out += '[';
            out += std::to_string(s.index);
            out += ']';
            continue;
        }
        if (!out.empty()) out += '.';
        out += s.key;
    }
    return out;
}

namespace {
// The text alone: no path and no position, whichever of the budgets ran out.
std::unexpected<ReadError> alias_limit_error() { return std::unexpected(ReadError{"repetition limit exceeded"}); }
}  // namespace

ReadResult<void> ReadState::count(std::uint64_t n) {
    work_ += n;
    if (work_ <= work_cap_) return {};
    return alias_limit_error();
}

ReadResult<void> ReadState::count_alias() {
    ++aliases_;
    if (aliases_ <= alias_cap_) return count();
    return alias_limit_error();
}

ReadResult<void> ReadState::count_bytes(std::uint64_t n) {
    bytes_ += n;
    if (bytes_ <= bytes_cap_) return {};
    return alias_limit_error();
}

ReadError ReadState::end_error() const {
    if (doc_->pending_error()) return *doc_->pending_error();
    return ReadError{"unexpected end of the document"};
}

// ---- YamlSrc: moving over events

ReadResult<const Event*> YamlSrc::peek() const {
    const auto& evs = st_->doc_->events();
    if (*pos_ >= evs.size()) return std::unexpected(st_->end_error());
    return &evs[*pos_];
}

ReadResult<const Event*> YamlSrc::node() {
    const auto& evs = st_->doc_->events();
    while (true) {
        if (*pos_ >= evs.size()) return std::unexpected(st_->end_error());
        const Event& e = evs[*pos_];
        if (e.kind != EventKind::alias) {
            at_ = e.pos;
            has_at_ = true;
            return &e;
        }
        if (auto r = st_->count_alias(); !r) return std::unexpected(r.error());
        ++*pos_;  // the creator goes on after the alias
        own_ = e.a;
        pos_ = &own_;
    }
}

ReadResult<void> YamlSrc::take() {
    if (auto r = st_->count(); !r) return r;
    // A scalar is taken once it was read: its text is what the read hands out. Outside aliases
    // the position only moves forward, so only aliases can make these bytes outgrow the text.
    const auto& evs = st_->doc_->events();
    if (*pos_ < evs.size() && evs[*pos_].kind == EventKind::scalar)
        if (auto r = st_->count_bytes(evs[*pos_].b); !r) return r;
    ++*pos_;
    return {};
}

ReadResult<void> YamlSrc::skip() {
    auto e = peek();
    if (!e) return std::unexpected(e.error());
    if (auto r = st_->count(); !r) return r;
    const auto k = (*e)->kind;
    if (k == EventKind::seq_start || k == EventKind::map_start) {
        if ((*e)->a == no_end) return std::unexpected(st_->end_error());
        *pos_ = (*e)->a + 1;
    } else {
        ++*pos_;
    }
    return {};
}

ReadResult<void> YamlSrc::enter() {
    if (st_->depth_ >= limits::nesting_budget) return std::unexpected(error_at("recursion limit exceeded", at_));
    ++st_->depth_;
    return {};
}

ReadResult<void> YamlSrc::read_key(std::string_view exp, std::string_view& key, bool& text_key) {
    auto raw = peek();
    if (!raw) return std::unexpected(raw.error());
    text_key = (*raw)->kind == EventKind::scalar;
    YamlSrc k(*st_, *pos_);
    auto n = k.node();
    if (!n) return std::unexpected(n.error());
    if ((*n)->kind != EventKind::scalar) return k.invalid_type(exp);
    key = text(**n);
    return k.take();
}

// ---- YamlSrc: errors

ReadError YamlSrc::error(std::string msg) const {
    Position at = at_;
    if (!has_at_) {
        const auto& evs = st_->doc_->events();
        if (*pos_ < evs.size()) at = evs[*pos_].pos;
    }
    std::string path = st_->path_text();
    if (!path.empty()) msg = path + ": " + msg;
    return error_at(std::move(msg), at);
}

std::unexpected<ReadError> YamlSrc::fail_at_list(std::string msg) const {
    if (st_->lists_.empty() || st_->path_.empty() || !st_->path_.back().is_index) return fail(std::move(msg));
    std::string path = st_->path_text(st_->path_.size() - 1);
    if (!path.empty()) msg = path + ": " + msg;
    return std::unexpected(error_at(std::move(msg), st_->lists_.back()));
}

std::string YamlSrc::describe(const Event& e) const {
    switch (e.kind) {
        case EventKind::scalar:
            return e.style == ScalarStyle::plain ? describe_plain(text(e)) : json::debug_string(text(e));
        case EventKind::seq_start: return "sequence";
        case EventKind::map_start: return "map";
        case EventKind::empty_document: return "unit value";
        default: return "end of a collection";
    }
}

std::unexpected<ReadError> YamlSrc::invalid_type(std::string_view expected) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    return fail(rec::invalid_type_text(describe(**n), expected));
}

// ---- YamlSrc: scalars

bool YamlSrc::is_null() {
    auto n = node();
    if (!n) return false;  // the read that follows reports the error
    const Event& e = **n;
    if (e.kind == EventKind::empty_document) return true;
    if (e.kind != EventKind::scalar || e.style != ScalarStyle::plain) return false;
    // A tag keeps the value present ("!!str ~" is the text ~, "!http2" an enumeration's value
    // written as a tag), except the null tag over a null word ("!!null ~").
    if (e.tag_kind != TagKind::none) return e.tag_kind == TagKind::null && is_null_word(text(e));
    return e.b == 0 || is_null_word(text(e));
}

ReadResult<void> YamlSrc::take_null() { return take(); }

ReadResult<bool> YamlSrc::http_version_unset() {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    bool unset = false;
    if (e.kind == EventKind::empty_document) {
        unset = true;
    } else if (e.kind == EventKind::scalar && e.style == ScalarStyle::plain) {
        if (e.tag_kind == TagKind::none) unset = e.b == 0 || is_null_word(text(e));
        else if (e.tag_kind == TagKind::null) {
            if (!is_null_word(text(e))) return fail(rec::invalid_value_text(json::debug_string(text(e)), "null"));
            unset = true;
        }
    }
    if (!unset) return false;
    if (auto r = take(); !r) return std::unexpected(r.error());
    return true;
}

ReadResult<void> YamlSrc::string(std::string& out) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    if (e.kind == EventKind::scalar) out.assign(text(e));
    else if (e.kind == EventKind::empty_document) out.clear();
    else return invalid_type("a string");
    return take();
}

namespace {
// Numbers and booleans are plain scalars; a literal block counts only under its kind's tag.
bool typed_scalar(const Event& e, TagKind kind) {
    if (e.kind != EventKind::scalar) return false;
    return e.style == ScalarStyle::plain || (e.style == ScalarStyle::literal && e.tag_kind == kind);
}
}  // namespace

ReadResult<void> YamlSrc::boolean(bool& out) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    if (typed_scalar(**n, TagKind::boolean))
        if (auto b = parse_bool(text(**n))) {
            out = *b;
            return take();
        }
    return invalid_type("a boolean");
}

ReadResult<void> YamlSrc::uint(std::uint64_t& out, std::uint64_t max, std::string_view exp) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    if (typed_scalar(**n, TagKind::integer))
        if (auto v = parse_unsigned(text(**n))) {
            if (*v > max) return fail(rec::invalid_value_text(json::describe_uint(*v), exp));
            out = *v;
            return take();
        }
    return invalid_type(exp);
}

ReadResult<void> YamlSrc::sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    if (typed_scalar(**n, TagKind::integer))
        if (auto v = parse_signed(text(**n))) {
            if (*v < min || *v > max) return fail(rec::invalid_value_text(json::describe_int(*v), exp));
            out = *v;
            return take();
        }
    return invalid_type(exp);
}

// A float is a decimal number (a whole one included), an infinity or not-a-number. An integer in
// hexadecimal, octal or binary is refused, described as the integer it is ("integer `16`").
ReadResult<void> YamlSrc::real(double& out, std::string_view exp) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    if (typed_scalar(**n, TagKind::floating))
        if (auto v = parse_float(text(**n))) {
            out = *v;
            return take();
        }
    return invalid_type(exp);
}

ReadResult<std::size_t> YamlSrc::unit_enum(std::span<const std::string_view> names, rec::VariantMatcher match) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    const auto tag = st_->doc_->tag(e);
    const bool tagged = !tag.empty() && tag.front() == '!';
    std::string_view name;
    if (tagged) name = tag.size() == 1 ? tag : tag.substr(1);
    else if (e.kind == EventKind::scalar) name = text(e);
    else if (e.kind != EventKind::empty_document)
        return fail(rec::invalid_type_text(describe(e), "a YAML tag starting with '!'"));
    auto matched = rec::match_variant_name(name, names, match);
    if (!matched) return fail(std::move(matched.error().message));
    const auto idx = *matched;
    if (tagged) {  // the tag names the value; the node under it must stand for nothing
        if (e.kind == EventKind::seq_start || e.kind == EventKind::map_start)
            return fail(rec::invalid_type_text(describe(e), "unit"));
        if (e.kind == EventKind::scalar && (e.style != ScalarStyle::plain || (e.b != 0 && !is_null_word(text(e)))))
            return fail(rec::invalid_value_text(json::debug_string(text(e)), "null"));
    }
    if (auto r = take(); !r) return std::unexpected(r.error());
    return idx;
}

// ---- YamlSrc: whole values

namespace {

Json plain_json(std::string_view s) {
    if (s.empty() || is_null_word(s)) return Json(nullptr);
    if (auto b = parse_bool(s)) return Json(*b);
    if (auto u = parse_unsigned(s)) return Json(*u);
    if (auto i = parse_signed(s)) return Json(*i);
    if (!digits_but_not_number(s))
        if (auto f = parse_float(s)) return Json(*f);
    return Json(std::string(s));
}

json::BufferedValue plain_buffered(std::string_view s) {
    using K = json::BufferedValue::Kind;
    json::BufferedValue v;
    if (s.empty() || is_null_word(s)) {
        v.kind = K::unit;
    } else if (auto b = parse_bool(s)) {
        v.kind = K::boolean;
        v.b = *b;
    } else if (auto u = parse_unsigned(s)) {
        v.kind = K::u64;
        v.u = *u;
    } else if (auto i = parse_signed(s)) {
        v.kind = K::i64;
        v.i = *i;
    } else if (auto f = digits_but_not_number(s) ? std::nullopt : parse_float(s)) {
        v.kind = K::f64;
        v.f = *f;
    } else {
        v = json::BufferedValue::make_string(std::string(s));
    }
    return v;
}

// Where the keys of one mapping being read stand, once it has many.
struct KeyIndex {
    static constexpr std::size_t scan_limit = 32;
    std::unordered_map<std::string, std::size_t> positions;
};

// The two shapes a node is copied into.
struct JsonShape {
    static Json scalar(std::string_view s, bool plain) { return plain ? plain_json(s) : Json(std::string(s)); }
    static Json null() { return Json(nullptr); }
    static Json seq() { return Json::array(); }
    static Json map() { return Json::object(); }
    static void push(Json& seq, Json&& v) { seq.get_ref<Json::array_t&>().push_back(std::move(v)); }
    static void put(Json& map, Json&& key, Json&& v, KeyIndex& index) {
        auto& obj = map.get_ref<Json::object_t&>();
        auto& k = key.get_ref<std::string&>();
        // A repeated key keeps its first place. Small mappings scan for it; past the scan limit
        // the keys go into a hash, so a mapping of many keys reads in linear time.
        if (obj.size() < KeyIndex::scan_limit) {
            if (auto it = obj.find(k); it != obj.end()) {
                it->second = std::move(v);
                return;
            }
        } else {
            if (index.positions.empty())
                for (std::size_t i = 0; i < obj.size(); ++i)
                    index.positions.emplace(obj.Container::operator[](i).first, i);
            auto [at, fresh] = index.positions.try_emplace(k, obj.size());
            if (!fresh) {
                obj.Container::operator[](at->second).second = std::move(v);
                return;
            }
        }
        if (obj.size() == obj.capacity()) grow(obj);
        obj.Container::emplace_back(std::move(k), std::move(v));
    }
    // The members' keys are const, so the vector's own growth would copy every member, values
    // and whole subtrees included; here only the keys are copied and the values move.
    static void grow(Json::object_t& obj) {
        Json::object_t::Container bigger;
        bigger.reserve(std::max<std::size_t>(8, obj.size() * 2));
        for (auto& member : obj) bigger.emplace_back(member.first, std::move(member.second));
        static_cast<Json::object_t::Container&>(obj) = std::move(bigger);
    }
    static constexpr bool text_keys = true;
};

struct BufferedShape {
    using BV = json::BufferedValue;
    static BV scalar(std::string_view s, bool plain) {
        return plain ? plain_buffered(s) : BV::make_string(std::string(s));
    }
    // A scalar under one of the core schema's tags, typed by the tag whatever its style.
    static ReadResult<BV> typed(std::string_view s, TagKind tag) {
        using K = BV::Kind;
        BV v;
        std::string_view wanted;
        switch (tag) {
            case TagKind::string: return BV::make_string(std::string(s));
            case TagKind::null:
                wanted = "null";
                if (!s.empty() && !is_null_word(s)) break;
                return v;
            case TagKind::boolean:
                wanted = "a boolean";
                if (auto b = parse_bool(s)) {
                    v.kind = K::boolean;
                    v.b = *b;
                    return v;
                }
                break;
            case TagKind::integer:
                wanted = "an integer";
                if (auto u = parse_unsigned(s)) {
                    v.kind = K::u64;
                    v.u = *u;
                    return v;
                }
                if (auto i = parse_signed(s)) {
                    v.kind = K::i64;
                    v.i = *i;
                    return v;
                }
                break;
            case TagKind::floating:
                wanted = "a float";
                if (auto f = parse_float(s)) {
                    v.kind = K::f64;
                    v.f = *f;
                    return v;
                }
                break;
            default: return scalar(s, true);
        }
        return std::unexpected(ReadError{rec::invalid_value_text(json::debug_string(s), wanted)});
    }
    static BV null() { return BV{}; }
    static BV seq() {
        BV v;
        v.kind = BV::Kind::seq;
        return v;
    }
    static BV map() {
        BV v;
        v.kind = BV::Kind::map;
        return v;
    }
    static void push(BV& seq, BV&& v) { seq.items.push_back(std::move(v)); }
    static void put(BV& map, BV&& key, BV&& v, KeyIndex&) {
        map.items.push_back(std::move(key));
        map.items.push_back(std::move(v));
    }
    static constexpr bool text_keys = false;
};

// JSON holds no integer wider than 64 bits: such an integer is refused, not rounded to a float.
constexpr std::string_view kJsonOutOfRange = "JSON number out of range";

bool core_tag(TagKind tag) {
    return tag == TagKind::null || tag == TagKind::boolean || tag == TagKind::integer || tag == TagKind::floating ||
           tag == TagKind::string;
}

// A scalar as a JSON value: under a tag of the core schema it is typed by the tag whatever its
// style ("!!str 5" is the text 5, "!!int '5'" the number); otherwise a plain one is typed by its
// text and any other is text.
ReadResult<Json> json_scalar(std::string_view s, ScalarStyle style, TagKind tag) {
    const bool core = core_tag(tag);
    const bool integer = core ? tag == TagKind::integer : style == ScalarStyle::plain;
    if (integer && wide_integer(s)) return std::unexpected(ReadError{std::string(kJsonOutOfRange)});
    if (!core) return JsonShape::scalar(s, style == ScalarStyle::plain);
    auto v = BufferedShape::typed(s, tag);
    if (!v) return std::unexpected(std::move(v.error()));
    using K = json::BufferedValue::Kind;
    switch (v->kind) {
        case K::boolean: return Json(v->b);
        case K::u64: return Json(v->u);
        case K::i64: return Json(v->i);
        case K::f64: return Json(v->f);
        case K::string: return Json(std::move(v->str));
        default: return Json(nullptr);
    }
}

}  // namespace

template <class Value>
ReadResult<void> YamlSrc::build(Value& out) {
    using Shape = std::conditional_t<std::is_same_v<Value, Json>, JsonShape, BufferedShape>;
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    if constexpr (std::is_same_v<Shape, BufferedShape>) {
        if (st_->tagged_body_ && e.tag_kind == TagKind::local)
            return fail("untagged and internally tagged enums do not support enum input");
        // The tree holds no integer wider than 64 bits: such an integer is refused, not rounded
        // to a float, whether its text or its tag makes it one.
        if (e.kind == EventKind::scalar && wide_integer(text(e))) {
            const bool typed = st_->tagged_body_ && core_tag(e.tag_kind);
            if (typed ? e.tag_kind == TagKind::integer : e.style == ScalarStyle::plain)
                return fail(std::string(kJsonOutOfRange));
        }
        if (st_->tagged_body_ && e.kind == EventKind::scalar && e.tag_kind != TagKind::none &&
            e.tag_kind != TagKind::other) {
            auto v = Shape::typed(text(e), e.tag_kind);
            if (!v) return fail(std::move(v.error().message));
            out = std::move(*v);
            return take();
        }
    }
    switch (e.kind) {
        case EventKind::scalar:
            if constexpr (std::is_same_v<Shape, JsonShape>) {
                auto v = json_scalar(text(e), e.style, e.tag_kind);
                if (!v) return fail(std::move(v.error().message));
                out = std::move(*v);
            } else {
                out = Shape::scalar(text(e), e.style == ScalarStyle::plain);
            }
            return take();
        case EventKind::empty_document: out = Shape::null(); return take();
        case EventKind::seq_start: {
            if (auto r = enter(); !r) return r;
            if (auto r = take(); !r) return r;
            out = Shape::seq();
            for (std::uint32_t i = 0;; ++i) {
                auto next = peek();
                if (!next) return std::unexpected(next.error());
                if ((*next)->kind == EventKind::seq_end) break;
                Value v;
                st_->path_.push_back({{}, i, true});
                auto r = child_read([&](YamlSrc& child) { return child.build(v); });
                st_->path_.pop_back();
                if (!r) return r;
                Shape::push(out, std::move(v));
            }
            leave();
            return take();
        }
        case EventKind::map_start: {
            if (auto r = enter(); !r) return r;
            if (auto r = take(); !r) return r;
            out = Shape::map();
            KeyIndex index;
            while (true) {
                auto next = peek();
                if (!next) return std::unexpected(next.error());
                if ((*next)->kind == EventKind::map_end) break;
                Value key;
                std::string_view key_text = "?";
                if constexpr (Shape::text_keys) {
                    bool text_key = false;
                    if (auto r = read_key("a string", key_text, text_key); !r) return r;
                    key = Json(std::string(key_text));
                    if (!text_key) key_text = "?";
                } else {
                    if ((*next)->kind == EventKind::scalar) key_text = text(**next);
                    if (auto r = child_read([&](YamlSrc& child) { return child.build(key); }); !r) return r;
                }
                Value v;
                st_->path_.push_back({key_text, 0, false});
                auto r = child_read([&](YamlSrc& child) { return child.build(v); });
                st_->path_.pop_back();
                if (!r) return r;
                Shape::put(out, std::move(key), std::move(v), index);
            }
            leave();
            return take();
        }
        default: return std::unexpected(st_->end_error());
    }
}

ReadResult<void> YamlSrc::any(Json& out) { return build(out); }

ReadResult<json::BufferedValue> YamlSrc::buffered() {
    json::BufferedValue v;
    if (auto r = build(v); !r) return std::unexpected(r.error());
    return v;
}

// ---- YamlSrc: records tagged by one of their keys

namespace {
// While the body of a tagged record is gathered, local tags are refused.
struct BodyMode {
    bool& flag;
    bool was;
    explicit BodyMode(bool& f) : flag(f), was(f) { flag = true; }
    ~BodyMode() { flag = was; }
    BodyMode(const BodyMode&) = delete;
    BodyMode& operator=(const BodyMode&) = delete;
};
}  // namespace

ReadResult<json::BufferedValue> YamlSrc::body_buffered() {
    BodyMode mode(st_->tagged_body_);
    return buffered();
}

ReadResult<json::BufferedValue> YamlSrc::tag_value(std::span<const std::string_view> names) {
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    if (e.kind != EventKind::scalar) return invalid_type("variant identifier");
    const auto name = text(e);
    if (std::find(names.begin(), names.end(), name) == names.end()) return fail(rec::unknown_variant_text(name, names));
    if (auto r = take(); !r) return std::unexpected(r.error());
    return json::BufferedValue::make_string(std::string(name));
}

namespace {
// Keeps the messages of a gathered node at the path it had when gathering began.
class ShownPath {
public:
    ShownPath(std::size_t& shown, std::size_t at, bool on) : shown_(shown), saved_(shown) {
        if (on) shown_ = std::min(shown_, at);
    }
    ShownPath(const ShownPath&) = delete;
    ShownPath& operator=(const ShownPath&) = delete;
    ~ShownPath() { shown_ = saved_; }

private:
    std::size_t& shown_;
    std::size_t saved_;
};
}  // namespace

ReadResult<json::BufferedValue> YamlSrc::tagged_ahead(std::string_view tag_key, std::span<const std::string_view> names,
                                                      std::string_view expected, bool flat_path) {
    using BV = json::BufferedValue;
    auto n = node();
    if (!n) return std::unexpected(n.error());
    const Event& e = **n;
    if (e.tag_kind == TagKind::local) return fail(rec::invalid_type_text("enum", expected));
    if (e.kind != EventKind::map_start && e.kind != EventKind::seq_start)
        return fail(rec::invalid_type_text(describe(e), expected));

    BodyMode mode(st_->tagged_body_);
    ShownPath shown(st_->path_shown_, st_->path_.size(), flat_path);

    BV out;
    if (auto r = enter(); !r) return std::unexpected(r.error());
    if (auto r = take(); !r) return std::unexpected(r.error());
    if (e.kind == EventKind::seq_start) {
        out.kind = BV::Kind::seq;
        for (std::uint32_t i = 0;; ++i) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if ((*next)->kind == EventKind::seq_end) break;
            BV v;
            st_->path_.push_back({{}, i, true});
            auto r = child_read([&](YamlSrc& child) -> ReadResult<void> {
                if (i > 0) return child.build(v);
                auto tag = child.tag_value(names);
                if (!tag) return std::unexpected(tag.error());
                v = std::move(*tag);
                return {};
            });
            st_->path_.pop_back();
            if (!r) return std::unexpected(r.error());
            out.items.push_back(std::move(v));
        }
    } else {
        out.kind = BV::Kind::map;
        bool seen = false;
        while (true) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if ((*next)->kind == EventKind::map_end) break;
            // The key, aliases followed; only a scalar with exactly the tag key's text is the tag.
            YamlSrc k(*st_, *pos_);
            auto key = k.node();
            if (!key) return std::unexpected(key.error());
            const bool is_tag = (*key)->kind == EventKind::scalar && text(**key) == tag_key;
            std::string_view key_text = (*key)->kind == EventKind::scalar ? text(**key) : std::string_view("?");
            BV key_value;
            if (is_tag) {
                if (seen) return fail(rec::duplicate_field_text(tag_key));
                seen = true;
                if (auto r = k.take(); !r) return std::unexpected(r.error());
                key_value = BV::make_string(std::string(tag_key));
            } else if (auto r = child_read([&](YamlSrc& child) { return child.build(key_value); }); !r) {
                return std::unexpected(r.error());
            }
            BV v;
            st_->path_.push_back({key_text, 0, false});
            auto r = child_read([&](YamlSrc& child) -> ReadResult<void> {
                if (!is_tag) return child.build(v);
                auto tag = child.tag_value(names);
                if (!tag) return std::unexpected(tag.error());
                v = std::move(*tag);
                return {};
            });
            st_->path_.pop_back();
            if (!r) return std::unexpected(r.error());
            out.items.push_back(std::move(key_value));
            out.items.push_back(std::move(v));
        }
        // Without its tag the value has no kind: a fault of the value itself, not of a body.
        if (!seen) return fail(rec::missing_field_text(tag_key));
    }
    if (out.kind == BV::Kind::seq && out.items.empty()) return fail(rec::missing_field_text(tag_key));
    leave();
    if (auto r = take(); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace tavrel::workspace::yaml
