#pragma once
// Records tagged by a key inside their own object ("internally tagged"): {"type": "bearer",
// "token": "t"}. The tag may stand anywhere among the keys, so the value is read ahead into a
// buffered value first; the tag picks the variant, and the variant's record is then read from the
// remaining entries. The positional form is an array whose first element is the tag and whose
// further elements are the variant's fields in declaration order.
//
// A tagged type derives from a std::variant of records (a record without fields is a variant
// without data) and names its tag key, its name for messages and its variant names:
//
//   struct Auth : std::variant<InheritAuth, NoAuth, BasicAuth, ...> {
//       using variant_type = std::variant<InheritAuth, NoAuth, BasicAuth, ...>;
//       using variant_type::variant_type;
//       static constexpr std::string_view tag_key = "type";
//       static constexpr std::string_view tagged_name = "Auth";
//       static constexpr std::array<std::string_view, 14> variant_names = {"inherit", "none", ...};
//   };
//
// It then reads and writes through the record engine like any other field type
// (`rec::from_value<Auth>`, `rec::field("auth", &Request::auth)`), and is written with the tag
// key first, followed by the variant's keys.
//
// A variant record may declare `static constexpr std::size_t positional_min_elements`: its
// positional form then needs at least that many elements after the tag, even where the keyed
// form lets those fields default (a close message needs both its code and its reason, null or not).
//
// Nothing inside the tagged value is reported as an unknown key: the variant bodies are read
// with the unknown-key list switched off.
//
// A tagged type may declare `static constexpr bool errors_at_list = true`: read from a document,
// where its values stand in a list, what is wrong inside one value names the list's path with the
// element's index (not the entry it stands in), and what is wrong with its body stands at the
// list itself, under the list's path.
//
// A tagged type may declare `static constexpr bool text_as_document = true`: read from JSON text,
// its value is then gathered as a document's node is. A null, in place of the value, as its tag
// or anywhere in its body, is the unit value and described as "unit value" (not "null"); objects
// inside it keep their repeated keys; and the tag is judged when it is met, so a fault in the tag
// is reported before whatever follows it is read. Read from a JSON value nothing changes.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

using json::read_error;

template <class T>
concept TextAsDocument = requires {
    requires T::text_as_document;
};

template <class T>
concept ErrorsAtList = requires {
    requires T::errors_at_list;
};

template <class T>
concept TaggedRecord = requires {
    typename T::variant_type;
    T::tag_key;
    T::tagged_name;
    T::variant_names;
}
&&std::is_base_of_v<typename T::variant_type, T>;

namespace tagged {

// Where the value came from decides how a variant may be named: a value that arrived as JSON
// names it by a string only; a genuinely buffered value (a YAML document's node) also by raw
// bytes or by its position.
enum class Origin : std::uint8_t { json, buffered };

// Reads a value ahead as a buffered value. From text the entries are walked token by token, so a
// key given twice is still seen (and refused by the body's reader); a JSON value built in memory
// must not nest deeper than the reading limit allows, since buffering it recurses.
ReadResult<json::BufferedValue> buffer_ahead(TextSrc& s, std::string_view expected);
ReadResult<json::BufferedValue> buffer_ahead(JsonSrc& s);

// "invalid type: <found>, expected internally tagged enum <Name>"; a character is described as
// the one-character string it holds.
std::string not_tagged_text(const json::BufferedValue& v, bool unit_as_null, std::string_view name);

// Chooses the variant named by `tag`, or the error for a tag that names none.
ReadResult<std::size_t> read_tag(const json::BufferedValue& tag, Origin origin, bool unit_as_null,
                                 std::span<const std::string_view> names);

// Walks the entries (or elements) of the tagged value: takes the tag out, leaves the body (a map
// of the other entries, or a sequence of the other elements) in `body`.
ReadResult<std::size_t> split(json::BufferedValue& v, Origin origin, bool unit_as_null, std::string_view tag_key,
                              std::string_view name, std::span<const std::string_view> names,
                              json::BufferedValue& body);

// The same walk over JSON text, for a `TextAsDocument` type: the tag is judged as it is met,
// every other entry (or element) is buffered whole, repeated keys kept, null as the unit value.
// Errors stand where the reader is.
ReadResult<std::size_t> split_text(TextSrc& s, std::string_view tag_key, std::string_view expected,
                                   std::span<const std::string_view> names, json::BufferedValue& body);

template <class Alt>
ReadResult<void> read_body(json::BufferedValue& body, ReadCtx& ctx, Alt& alt) {
    using BV = json::BufferedValue;
    if constexpr (field_count<Alt> == 0) {
        // A variant without data ignores whatever a map holds; a sequence must be empty.
        (void)ctx;
        (void)alt;
        if (body.kind == BV::Kind::seq && !body.items.empty())
            return read_error("invalid length " + std::to_string(body.items.size()) +
                              ", expected 0 elements in sequence");
        return {};
    } else {
        const bool positional = body.kind == BV::Kind::seq;
        const std::size_t given = body.items.size();
        BufferedSrc src(body, ctx);
        if (auto r = Codec<Alt>::read(src, alt); !r) return r;
        if constexpr (requires { Alt::positional_min_elements; }) {
            if (positional && given < Alt::positional_min_elements)
                return read_error(too_short_text(given, Alt::record_name, field_count<Alt>));
        }
        return {};
    }
}

template <class T, std::size_t I>
ReadResult<void> read_variant(json::BufferedValue& body, ReadCtx& ctx, T& out) {
    using Alt = std::variant_alternative_t<I, typename T::variant_type>;
    Alt alt{};
    if (auto r = read_body(body, ctx, alt); !r) return r;
    static_cast<typename T::variant_type&>(out).template emplace<I>(std::move(alt));
    return {};
}

template <class T, std::size_t... I>
ReadResult<void> read_chosen(std::size_t index, json::BufferedValue& body, ReadCtx& ctx, T& out,
                             std::index_sequence<I...>) {
    using Fn = ReadResult<void> (*)(json::BufferedValue&, ReadCtx&, T&);
    static constexpr Fn table[] = {&read_variant<T, I>...};
    return table[index](body, ctx, out);
}

// Reads a tagged value that has been read ahead. `outer` gives the nesting depth; the body is
// read with unknown keys unreported, and with null described as "null" when it came from JSON.
template <TaggedRecord T>
ReadResult<void> read(json::BufferedValue v, Origin origin, ReadCtx& outer, T& out) {
    using V = typename T::variant_type;
    constexpr std::size_t n = std::variant_size_v<V>;
    static_assert(std::size(T::variant_names) == n, "one name per variant");
    const bool unit_as_null = origin == Origin::json || outer.unit_as_null;
    json::BufferedValue body;
    auto index = split(v, origin, unit_as_null, T::tag_key, T::tagged_name,
                       std::span<const std::string_view>(T::variant_names.data(), n), body);
    if (!index) return std::unexpected(index.error());
    ReadCtx ctx;
    ctx.depth = outer.depth;
    ctx.unit_as_null = unit_as_null;
    return read_chosen(*index, body, ctx, out, std::make_index_sequence<n>{});
}

// Reads a `TextAsDocument` value from JSON text; null is described as "unit value" throughout.
template <TaggedRecord T>
ReadResult<void> read_text(TextSrc& s, const std::string& expected, T& out) {
    constexpr std::size_t n = std::variant_size_v<typename T::variant_type>;
    json::BufferedValue body;
    auto index =
        split_text(s, T::tag_key, expected, std::span<const std::string_view>(T::variant_names.data(), n), body);
    if (!index) return std::unexpected(std::move(index.error()));
    ReadCtx ctx;
    ctx.depth = s.ctx().depth;
    ctx.unit_as_null = false;
    auto r = read_chosen(*index, body, ctx, out, std::make_index_sequence<n>{});
    // The body's errors stand where the value ended.
    if (!r) return s.fail(std::move(r.error().message));
    return r;
}

template <class T, std::size_t I>
Json write_variant(const T& v) {
    using Alt = std::variant_alternative_t<I, typename T::variant_type>;
    Json body = Codec<Alt>::write(std::get<I>(static_cast<const typename T::variant_type&>(v)));
    Json obj = Json::object();
    auto& m = obj.get_ref<Json::object_t&>();
    auto& entries = body.get_ref<Json::object_t&>();
    m.reserve(entries.size() + 1);
    m.Container::emplace_back(std::string(T::tag_key), Json(std::string(T::variant_names[I])));
    // The keys are const (copied), the values move.
    for (auto& e : entries) m.Container::emplace_back(e.first, std::move(e.second));
    return obj;
}

template <class T, std::size_t... I>
Json write(const T& v, std::index_sequence<I...>) {
    using Fn = Json (*)(const T&);
    static constexpr Fn table[] = {&write_variant<T, I>...};
    return table[static_cast<const typename T::variant_type&>(v).index()](v);
}

}  // namespace tagged

template <TaggedRecord T>
const std::string& tagged_expected() {
    static const std::string text = "internally tagged enum " + std::string(T::tagged_name);
    return text;
}

// Not inline, like the record codec: a tagged type's header may declare its instances extern.
template <class T>
struct Codec<T, std::enable_if_t<TaggedRecord<T>>> {
    template <class Src>
    static ReadResult<void> read(Src& s, T& out);
    static Json write(const T& v);
};

template <class T>
template <class Src>
ReadResult<void> Codec<T, std::enable_if_t<TaggedRecord<T>>>::read(Src& s, T& out) {
    if constexpr (std::is_same_v<Src, BufferedSrc>) {
        return tagged::read(std::move(s.value()), tagged::Origin::buffered, s.ctx(), out);
    } else if constexpr (requires { s.tagged_ahead(T::tag_key, std::span<const std::string_view>{}, ""); }) {
        // A document source gathers the value itself, under its own rules for the tag and
        // with its own positions; the body's errors then stand at the value.
        constexpr std::size_t n = std::variant_size_v<typename T::variant_type>;
        constexpr bool at_list = ErrorsAtList<T>;
        auto value = s.tagged_ahead(T::tag_key, std::span<const std::string_view>(T::variant_names.data(), n),
                                    tagged_expected<T>(), at_list);
        if (!value) return std::unexpected(std::move(value.error()));
        auto r = tagged::read(std::move(*value), tagged::Origin::buffered, s.ctx(), out);
        if (!r) {
            if constexpr (at_list) return s.fail_at_list(std::move(r.error().message));
            else return s.fail(std::move(r.error().message));
        }
        return r;
    } else if constexpr (std::is_same_v<Src, TextSrc> && TextAsDocument<T>) {
        return tagged::read_text(s, tagged_expected<T>(), out);
    } else {
        ReadResult<json::BufferedValue> value;
        if constexpr (std::is_same_v<Src, TextSrc>) {
            value = tagged::buffer_ahead(s, tagged_expected<T>());
        } else if constexpr (std::is_same_v<Src, JsonSrc>) {
            value = tagged::buffer_ahead(s);
        } else {
            Json v;
            if (auto r = s.any(v); !r) return r;
            value = json::buffer_json(std::move(v));
        }
        if (!value) return std::unexpected(std::move(value.error()));
        auto r = tagged::read(std::move(*value), tagged::Origin::json, s.ctx(), out);
        // From text, the error stands where the value ended.
        if (!r) return s.fail(std::move(r.error().message));
        return r;
    }
}

template <class T>
Json Codec<T, std::enable_if_t<TaggedRecord<T>>>::write(const T& v) {
    return tagged::write(v, std::make_index_sequence<std::variant_size_v<typename T::variant_type>>{});
}

// The name of the variant a tagged value holds.
template <TaggedRecord T>
std::string_view variant_name(const T& v) {
    return T::variant_names[static_cast<const typename T::variant_type&>(v).index()];
}

}  // namespace tavrel::core::record

namespace tavrel {
namespace rec = core::record;
}
