#pragma once
// The compact JSON text of a record, the bytes `json::write_compact` writes for the value its
// codec makes (`to_value`), written straight from the record in one pass: no JSON tree is built
// for the records, tagged records, lists, optional values, enumerations, texts, numbers and
// booleans the record engine's own codecs write, nor for a kept record that writes itself
// (`Held`). A JSON value the record holds (`Json`, `JsonOf`) is written as it stands. A field's
// own codec writes its value straight to text when it has an `append(out, value)` member, as do
// lists and optional values of such codecs; a value of any other codec goes through its JSON tree.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/describe.hpp"
#include "core/json/write.hpp"
#include "core/record/json_of.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"

namespace tavrel::core::record {

namespace compact_text_detail {

template <class T, class C>
inline constexpr bool optional_codec = false;
template <class X, class C>
inline constexpr bool optional_codec<std::optional<X>, C> = std::is_base_of_v<OptionalCodec<X>, C>;
template <class T, class C>
inline constexpr bool list_codec = false;
template <class X, class C>
inline constexpr bool list_codec<std::vector<X>, C> = std::is_base_of_v<ListCodec<X>, C>;
template <class C>
struct list_parts : std::false_type {};
template <class X, class E>
struct list_parts<ListCodec<X, E>> : std::true_type {
    using codec = E;
};
template <class C>
struct optional_parts : std::false_type {};
template <class X, class E>
struct optional_parts<OptionalCodec<X, E>> : std::true_type {
    using codec = E;
};
template <class T>
inline constexpr bool json_of = false;
template <class X>
inline constexpr bool json_of<JsonOf<X>> = true;

// A record the record engine's own codec writes (a record without fields included).
template <class T>
constexpr bool plain_record() {
    if constexpr (!Record<T>) {
        return false;
    } else if constexpr (std::tuple_size_v<decltype(T::fields())> == 0) {
        return true;
    } else {
        return requires(const T& r) { Codec<T>::is_written(r, std::get<0>(T::fields())); };
    }
}

template <class T>
concept PlainRecord = plain_record<T>();

inline void append_key(std::string& out, std::string_view key) {
    out += '"';
    json::append_escaped(out, key);
    out += "\":";
}

template <class T, class C = Codec<T>>
void append_value(std::string& out, const T& v);

// The record's written keys, each after a comma when `first` is false; false once one was written.
// `Table` names the fields and their codecs: the record's own table, or another one of its
// fields (`TableCodec`).
template <class T, class Table = T>
bool append_fields(std::string& out, const T& v, bool first) {
    using C = Codec<T>;
    std::apply(
        [&](auto... f) {
            (
                [&] {
                    if (!C::is_written(v, f)) return;
                    if (!first) out += ',';
                    first = false;
                    append_key(out, f.key);
                    append_value<typename decltype(f)::member_type, typename decltype(f)::codec>(out, v.*(f.member));
                }(),
                ...);
        },
        Table::fields());
    return first;
}

// The tag, then the keys of the variant's record.
template <class T, std::size_t I>
void append_variant(std::string& out, const T& v) {
    using Alt = std::variant_alternative_t<I, typename T::variant_type>;
    const auto& alt = std::get<I>(static_cast<const typename T::variant_type&>(v));
    out += '{';
    append_key(out, T::tag_key);
    out += '"';
    json::append_escaped(out, T::variant_names[I]);
    out += '"';
    if constexpr (PlainRecord<Alt>) {
        append_fields(out, alt, false);
    } else {
        const Json body = Codec<Alt>::write(alt);
        for (const auto& [key, value] : body.items()) {
            out += ',';
            append_key(out, key);
            json::append_compact(out, value);
        }
    }
    out += '}';
}

template <class T, std::size_t... I>
void append_tagged(std::string& out, const T& v, std::index_sequence<I...>) {
    using Fn = void (*)(std::string&, const T&);
    static constexpr Fn table[] = {&append_variant<T, I>...};
    table[static_cast<const typename T::variant_type&>(v).index()](out, v);
}

template <class T, class C>
void append_value(std::string& out, const T& v) {
    if constexpr (!std::is_same_v<C, Codec<T>>) {
        if constexpr (requires { C::append(out, v); }) {
            C::append(out, v);
        } else if constexpr (list_parts<C>::value) {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (i > 0) out += ',';
                append_value<typename T::value_type, typename list_parts<C>::codec>(out, v[i]);
            }
            out += ']';
        } else if constexpr (optional_parts<C>::value) {
            if (v) append_value<typename T::value_type, typename optional_parts<C>::codec>(out, *v);
            else out += "null";
        } else {
            json::append_compact(out, C::write(v));
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += '"';
        json::append_escaped(out, v);
        out += '"';
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    } else if constexpr (std::is_floating_point_v<T>) {
        const double d = static_cast<double>(v);
        out += std::isfinite(d) ? json::format_float(d) : "null";
    } else if constexpr (UnitEnum<T>) {
        out += '"';
        json::append_escaped(out, enum_name(v));
        out += '"';
    } else if constexpr (std::is_same_v<T, Json>) {
        json::append_compact(out, v);
    } else if constexpr (json_of<T>) {
        json::append_compact(out, v.value);
    } else if constexpr (requires { v.append_written(out); }) {
        v.append_written(out);
    } else if constexpr (optional_codec<T, C>) {
        if (v) append_value(out, *v);
        else out += "null";
    } else if constexpr (list_codec<T, C>) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            append_value(out, v[i]);
        }
        out += ']';
    } else if constexpr (TaggedRecord<T>) {
        append_tagged(out, v, std::make_index_sequence<std::variant_size_v<typename T::variant_type>>{});
    } else if constexpr (PlainRecord<T>) {
        out += '{';
        append_fields(out, v, true);
        out += '}';
    } else {
        json::append_compact(out, C::write(v));
    }
}

}  // namespace compact_text_detail

// Appends the compact text of `v` to `out`.
template <class T, class C = Codec<T>>
void append_compact(std::string& out, const T& v) {
    compact_text_detail::append_value<T, C>(out, v);
}

}  // namespace tavrel::core::record
