#pragma once
// The indented JSON text of a record as `json::write_pretty` writes the value its codec makes
// (`to_value`), written straight from the record: no JSON tree is built for the records, lists,
// optional values, enumerations, texts, numbers and booleans the record engine's own codecs
// write; a value of any other codec goes through its JSON tree. For large outputs (a run's report
// of thousands of results) where building the tree first costs as much as printing it.
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json/pretty.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

namespace pretty_text_detail {

template <class T, class C>
inline constexpr bool optional_codec = false;
template <class X, class C>
inline constexpr bool optional_codec<std::optional<X>, C> = std::is_base_of_v<OptionalCodec<X>, C>;
template <class T, class C>
inline constexpr bool list_codec = false;
template <class X, class C>
inline constexpr bool list_codec<std::vector<X>, C> = std::is_base_of_v<ListCodec<X>, C>;

using json::pretty_detail::newline;

template <class T, class C = Codec<T>>
void append_value(std::string& out, const T& v, int depth);

template <class T>
void append_record(std::string& out, const T& v, int depth) {
    using C = Codec<T>;
    bool first = true;
    std::apply(
        [&](auto... f) {
            (
                [&] {
                    if (!C::is_written(v, f)) return;
                    out += first ? "{" : ",";
                    first = false;
                    newline(out, depth + 1);
                    out += '"';
                    json::append_escaped(out, f.key);
                    out += "\": ";
                    append_value<typename decltype(f)::member_type, typename decltype(f)::codec>(out, v.*(f.member),
                                                                                                 depth + 1);
                }(),
                ...);
        },
        T::fields());
    if (first) {
        out += "{}";
        return;
    }
    newline(out, depth);
    out += '}';
}

template <class T, class C>
void append_value(std::string& out, const T& v, int depth) {
    if constexpr (!std::is_same_v<C, Codec<T>>) {
        json::pretty_detail::append(out, C::write(v), depth);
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
    } else if constexpr (optional_codec<T, C>) {
        if (v) append_value(out, *v, depth);
        else out += "null";
    } else if constexpr (list_codec<T, C>) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += i == 0 ? '[' : ',';
            newline(out, depth + 1);
            append_value(out, v[i], depth + 1);
        }
        newline(out, depth);
        out += ']';
    } else if constexpr (Record<T> && requires(const T& r) { C::is_written(r, std::get<0>(T::fields())); }) {
        append_record(out, v, depth);
    } else {
        json::pretty_detail::append(out, C::write(v), depth);
    }
}

}  // namespace pretty_text_detail

// Appends the text of `v` at nesting `depth` (two spaces a level; the first line is not indented).
template <class T, class C = Codec<T>>
void append_pretty(std::string& out, const T& v, int depth = 0) {
    pretty_text_detail::append_value<T, C>(out, v, depth);
}

}  // namespace tavrel::core::record
