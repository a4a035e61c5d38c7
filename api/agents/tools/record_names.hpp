#pragma once
// The names an agent's schema uses, taken from the records that read what the agent writes: a
// property is named through the field table of its record, an enum through the record's own
// names, so a field or value renamed in a record stops the schema from compiling instead of
// leaving the agent a name that no reader knows.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::agents::tools::names {

namespace detail {
template <class R>
consteval bool has_field(std::string_view key) {
    return std::apply([&](const auto&... f) { return ((f.key == key) || ...); }, R::fields());
}
template <class List>
consteval bool listed(const List& list, std::string_view name) {
    for (auto n : list)
        if (n == name) return true;
    return false;
}
// Not a constant expression: reached only when a name is missing, which stops the build.
inline void missing_name() {}
}  // namespace detail

// `key` as a field of one of the records `Rs`.
template <class... Rs>
consteval std::string_view field(std::string_view key) {
    if (!(detail::has_field<Rs>(key) || ...)) detail::missing_name();
    return key;
}

// `name` as one of the names of the unit enumeration `E`.
template <class E>
consteval std::string_view value(std::string_view name) {
    if (!detail::listed(enum_names(E{}), name)) detail::missing_name();
    return name;
}

// Every name of the enumeration `E` (or every variant of the tagged record `E`), in the order the
// schema shows them: each exactly once.
template <class E, std::size_t N>
consteval std::array<std::string_view, N> all(const std::string_view (&order)[N]) {
    std::array<std::string_view, N> out{};
    const auto known = [] {
        if constexpr (requires { E::variant_names; }) return E::variant_names;
        else return enum_names(E{});
    }();
    if (known.size() != N) detail::missing_name();
    for (std::size_t i = 0; i < N; ++i) {
        if (!detail::listed(known, order[i])) detail::missing_name();
        for (std::size_t j = 0; j < i; ++j)
            if (order[j] == order[i]) detail::missing_name();
        out[i] = order[i];
    }
    return out;
}

}  // namespace tavrel::api::agents::tools::names
