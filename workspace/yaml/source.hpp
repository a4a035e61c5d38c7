#pragma once
// The record engine's source over a parsed YAML document: `YamlSrc` offers the operations of
// JsonSrc, TextSrc and BufferedSrc (core/record/sources.hpp), so `rec::Codec<T>::read` reads every
// record from a workspace file unchanged. The YAML rules it adds:
//
// - A source stands for the node at a position that it shares with its creator: reading the node
//   moves the creator past it. An alias is followed each time it is read, from a private position
//   at the anchored node, so the creator goes on after the alias.
// - An empty plain value (a key with nothing after its colon) and an empty document read as a
//   record with every key at its default, an empty list or an empty text; "~", "null", "Null",
//   "NULL" and the empty plain value are absent where a value is optional (under a tag, only the
//   null tag over one of those words is).
// - Numbers and booleans must be plain (a literal block only under their own tag); text is any
//   scalar, taken as written. Enumeration values are scalars of any style or "!name" tags.
// - Record keys are matched exactly; unknown keys are skipped with their whole value, unread and
//   without following aliases, so "<<" merges nothing. A known key twice is an error.
// - Errors read "<path>: <message> at line L column C": the path of the node that failed
//   (settings.timeoutMs, headers[2].value; none at the root) and its position, left out at the
//   file's first character. Missing and duplicate keys name the start of their mapping.
// - Bounds: 128 nested collections, and a read takes at most ten times the file's own events
//   and hands out at most ten times the file's own bytes of scalar text (64 KiB at least), so an
//   alias bomb, or one long scalar aliased many times, fails fast instead of expanding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/record/sources.hpp"
#include "workspace/yaml/document.hpp"
#include "workspace/yaml/limits.hpp"

namespace tavrel::workspace::yaml {

// What is shared by every source of one read: the document, the work done, the nesting level
// and the path of the node being read.
class ReadState {
public:
    explicit ReadState(const Document& doc);
    const Document& doc() const { return *doc_; }
    rec::ReadCtx& ctx() { return ctx_; }
    // The path of the node being read, of its first `segments` steps at most.
    std::string path_text(std::size_t segments = SIZE_MAX) const;

private:
    friend class YamlSrc;
    struct Seg {
        std::string_view key;  // "?" for a key that is not a text scalar
        std::uint32_t index = 0;
        bool is_index = false;
    };
    ReadResult<void> count(std::uint64_t n = 1);
    // An alias followed: counted against the aliases' own budget and as one event of work.
    ReadResult<void> count_alias();
    // Scalar text handed out by a read, counted against the byte budget.
    ReadResult<void> count_bytes(std::uint64_t n);
    ReadError end_error() const;

    const Document* doc_;
    rec::ReadCtx ctx_;
    std::uint64_t aliases_ = 0;
    std::uint64_t alias_cap_;
    std::uint64_t work_ = 0;
    std::uint64_t work_cap_;
    std::uint64_t bytes_ = 0;
    std::uint64_t bytes_cap_;
    int depth_ = 0;
    bool tagged_body_ = false;  // gathering the body of a tagged record: local tags refused
    std::vector<Seg> path_;
    std::size_t path_shown_ = SIZE_MAX;  // messages name at most this many steps of the path
    std::vector<Position> lists_;        // where each sequence being read begins, innermost last
};

class YamlSrc {
public:
    YamlSrc(ReadState& st, std::uint32_t& pos) : st_(&st), pos_(&pos) {}
    YamlSrc(const YamlSrc& o)
        : st_(o.st_), pos_(o.pos_ == &o.own_ ? &own_ : o.pos_), own_(o.own_), at_(o.at_), has_at_(o.has_at_) {}
    YamlSrc& operator=(const YamlSrc&) = delete;

    rec::ReadCtx& ctx() { return st_->ctx_; }
    ReadState& state() { return *st_; }
    const Document& document() const { return *st_->doc_; }

    // A message about this node, under its path and at its position.
    ReadError error(std::string msg) const;
    std::unexpected<ReadError> fail(std::string msg) const { return std::unexpected(error(std::move(msg))); }
    // A message about the element this node is of a sequence, under the sequence's path and at
    // its position (the body of a connect step); at this node when it is no element.
    std::unexpected<ReadError> fail_at_list(std::string msg) const;
    std::unexpected<ReadError> invalid_type(std::string_view expected);

    // The node's first event, aliases followed; the node is not taken.
    ReadResult<const Event*> node();
    // What an error says it found here: "map", "sequence", "unit value", "integer `5`", ...
    std::string describe(const Event& e) const;
    // Passes over the node whole: nothing inside is read and no alias is followed.
    ReadResult<void> skip();

    // The node stands for an absent optional value: an empty plain scalar or a plain null word
    // ("~", "null", "Null", "NULL") without a tag, a null word under the null tag, or an empty
    // document; `take_null` takes it.
    bool is_null();
    ReadResult<void> take_null();
    // The reading of the optional "httpVersion", whose own rule looks at the tag: a plain scalar
    // without a tag in a null form is unset; under the null tag the null words are unset and any
    // other text is refused ("invalid value: string \"http2\", expected null"); everything else
    // is a name. `http_version_unset` says whether the node leaves it unset, having taken it,
    // refused it, or left it for the name's reader.
    ReadResult<bool> http_version_unset();
    ReadResult<void> string(std::string& out);
    ReadResult<void> boolean(bool& out);
    ReadResult<void> uint(std::uint64_t& out, std::uint64_t max, std::string_view exp);
    ReadResult<void> sint(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view exp);
    ReadResult<void> real(double& out, std::string_view exp);
    // The node as a JSON value: a scalar under a tag of the core schema ("!!str", "!!int",
    // "!!float", "!!bool", "!!null") is typed by its tag whatever its style, a plain one by its
    // text, any other is text; an integer beyond 64 bits fails with "JSON number out of range".
    ReadResult<void> any(Json& out);
    // The node as a format-free value, for records tagged by one of their own keys; as in `any`,
    // an integer beyond 64 bits fails with "JSON number out of range".
    ReadResult<json::BufferedValue> buffered();
    // As `buffered`, for an entry of a tagged record's body that its reader gathers itself (the
    // entries of a scenario step beside its own keys): a "!" tag anywhere inside fails as in
    // `tagged_ahead`, and "!!bool", "!!int", "!!float", "!!null" and "!!str" type a scalar.
    ReadResult<json::BufferedValue> body_buffered();
    // The node of a record tagged by its key `tag_key` (an auth, a connect step), gathered for
    // the tagged reader: a mapping whose other entries are buffered in document order, or a
    // sequence whose first element is the tag. The tag's value is read as the text of a scalar of
    // any style or YAML type and must be one of `names` (else the unknown-variant error at the
    // value); it comes back as a text entry (or first element). A node under a "!" tag fails with
    // "invalid type: enum, expected <expected>", any scalar with its own description; a "!" tag
    // anywhere inside with "untagged and internally tagged enums do not support enum input";
    // "!!bool", "!!int", "!!float", "!!null" and "!!str" type a scalar inside whatever its style.
    // A missing tag is left to the tagged reader. With `flat_path` the errors found inside name
    // this node's path, not the path of the entry they stand in (a connect step).
    ReadResult<json::BufferedValue> tagged_ahead(std::string_view tag_key, std::span<const std::string_view> names,
                                                 std::string_view expected, bool flat_path = false);
    std::size_t size_hint() const { return 0; }
    ReadResult<std::size_t> unit_enum(std::span<const std::string_view> names, rec::VariantMatcher match = nullptr);

    template <class F>
    ReadResult<void> seq(std::string_view exp, F&& each) {
        auto n = node();
        if (!n) return std::unexpected(n.error());
        if (is_empty_value(**n)) return take();
        if ((*n)->kind != EventKind::seq_start) return invalid_type(exp);
        if (auto r = enter(); !r) return r;
        const Position list_at = (*n)->pos;
        if (auto r = take(); !r) return r;
        for (std::uint32_t i = 0;; ++i) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if ((*next)->kind == EventKind::seq_end) break;
            st_->path_.push_back({{}, i, true});
            st_->lists_.push_back(list_at);
            auto r = child_read([&](YamlSrc& child) { return each(child, static_cast<std::size_t>(i)); });
            st_->lists_.pop_back();
            st_->path_.pop_back();
            if (!r) return r;
        }
        leave();
        return take();
    }

    template <class F>
    ReadResult<void> map(std::string_view exp, F&& each) {
        auto n = node();
        if (!n) return std::unexpected(n.error());
        if (is_empty_value(**n)) return take();
        if ((*n)->kind != EventKind::map_start) return invalid_type(exp);
        if (auto r = enter(); !r) return r;
        if (auto r = take(); !r) return r;
        while (true) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if ((*next)->kind == EventKind::map_end) break;
            std::string_view key;
            bool text_key = false;
            if (auto r = read_key("a string", key, text_key); !r) return r;
            st_->path_.push_back({text_key ? key : "?", 0, false});
            auto r = child_read([&](YamlSrc& child) { return each(std::string(key), child); });
            st_->path_.pop_back();
            if (!r) return r;
        }
        leave();
        return take();
    }

    template <class V>
    ReadResult<void> structure(std::string_view exp, std::size_t, V& vis) {
        auto n = node();
        if (!n) return std::unexpected(n.error());
        if (is_empty_value(**n)) {
            if (auto r = take(); !r) return r;
            return vis.done(false, 0, *this);
        }
        if ((*n)->kind != EventKind::map_start) return invalid_type(exp);
        if (auto r = enter(); !r) return r;
        if (auto r = take(); !r) return r;
        while (true) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if ((*next)->kind == EventKind::map_end) break;
            std::string_view key;
            bool text_key = false;
            if (auto r = read_key("field identifier", key, text_key); !r) return r;
            const int idx = vis.match(key);
            if (idx < 0) {
                if (auto r = skip(); !r) return r;
                continue;
            }
            if (!vis.mark(idx)) return fail(rec::duplicate_field_text(key));
            st_->path_.push_back({text_key ? key : "?", 0, false});
            auto r = child_read([&](YamlSrc& child) { return vis.read(idx, child); });
            st_->path_.pop_back();
            if (!r) return r;
        }
        leave();
        if (auto r = take(); !r) return r;
        return vis.done(false, 0, *this);
    }

private:
    static bool is_empty_value(const Event& e) {
        return e.kind == EventKind::empty_document ||
               (e.kind == EventKind::scalar && e.style == ScalarStyle::plain && e.b == 0);
    }
    std::string_view text(const Event& e) const { return st_->doc_->text(e); }
    ReadResult<const Event*> peek() const;  // the raw event here, no alias followed
    ReadResult<void> take();                // past the event here, counted
    ReadResult<void> enter();               // one nesting level, or "recursion limit exceeded"
    void leave() { --st_->depth_; }
    ReadResult<void> read_key(std::string_view exp, std::string_view& key, bool& text_key);
    template <class Value>
    ReadResult<void> build(Value& out);
    ReadResult<json::BufferedValue> tag_value(std::span<const std::string_view> names);

    // Reads one child node at this position; a child that took nothing is passed over, so a
    // loop always moves on.
    template <class F>
    ReadResult<void> child_read(F&& f) {
        const auto before = *pos_;
        YamlSrc child(*st_, *pos_);
        if (auto r = f(child); !r) return r;
        if (*pos_ == before) return skip();
        return {};
    }

    ReadState* st_;
    std::uint32_t* pos_;
    std::uint32_t own_ = 0;  // the position inside an anchored node, once an alias was followed
    Position at_{};          // the node's position, once known
    bool has_at_ = false;
};

}  // namespace tavrel::workspace::yaml
