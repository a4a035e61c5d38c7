#pragma once
// Writing records in the file form from their field tables: the keys in declaration order, each
// left out by the field's own rule (Omit::when_default, field_if) and also when it holds an unset
// optional value, since null is never written. Nested records are block mappings, lists block
// sequences ("[]" when empty and written), enumeration values their names as texts.
//
// A codec that writes its value differently in YAML offers
//   static WriteResult write_yaml(YamlWriter&, const T&);
// and is used for that value; any other custom codec is written through its JSON value.
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/yaml/writer.hpp"

namespace tavrel::workspace::yaml {

template <class T>
WriteResult write_value(YamlWriter& w, const T& v);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <class C, class M>
concept YamlWritingCodec = requires(YamlWriter& w, const M& v) {
    { C::write_yaml(w, v) } -> std::same_as<WriteResult>;
};

template <class C, class M>
WriteResult write_with(YamlWriter& w, const M& v) {
    if constexpr (YamlWritingCodec<C, M>) return C::write_yaml(w, v);
    else if constexpr (std::is_same_v<C, rec::Codec<M>>) return write_value(w, v);
    else return w.json(C::write(v));
}

template <class Rec, class F>
WriteResult write_field(YamlWriter& w, const Rec& r, const F& f) {
    using M = typename F::member_type;
    using C = typename F::codec;
    if (!rec::Codec<Rec>::is_written(r, f)) return {};
    const M& v = r.*(f.member);
    if constexpr (std::is_same_v<C, rec::Codec<M>> && IsOptional<M>::value) {
        if (!v) return {};
        if (auto k = w.key(f.key); !k) return k;
        return write_value(w, *v);
    } else if constexpr (YamlWritingCodec<C, M> || std::is_same_v<C, rec::Codec<M>>) {
        if (auto k = w.key(f.key); !k) return k;
        return write_with<C>(w, v);
    } else {
        const Json j = C::write(v);
        if (j.is_null()) return {};
        if (auto k = w.key(f.key); !k) return k;
        return w.json(j);
    }
}

}  // namespace detail

template <rec::Record T>
WriteResult write_record(YamlWriter& w, const T& v) {
    bool any = false;
    std::apply([&](auto... f) { ((any = any || rec::Codec<T>::is_written(v, f)), ...); }, T::fields());
    if (!any) return w.empty_map();
    if (auto r = w.begin_map(); !r) return r;
    WriteResult result;
    std::apply([&](auto... f) { ((result = result ? detail::write_field(w, v, f) : result), ...); }, T::fields());
    if (!result) return result;
    return w.end_map();
}

template <class T>
WriteResult write_value(YamlWriter& w, const T& v) {
    using C = rec::Codec<T>;
    if constexpr (detail::YamlWritingCodec<C, T>) {
        return C::write_yaml(w, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return w.text(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        return w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        return w.uint(v);
    } else if constexpr (std::is_integral_v<T>) {
        return w.sint(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return w.real(static_cast<double>(v));
    } else if constexpr (rec::UnitEnum<T>) {
        return w.text(rec::enum_name(v));
    } else if constexpr (detail::IsOptional<T>::value) {
        return v ? write_value(w, *v) : w.null();
    } else if constexpr (std::is_same_v<T, Json>) {
        return w.json(v);
    } else if constexpr (rec::Record<T>) {
        return write_record(w, v);
    } else if constexpr (requires { v.entries; }) {  // rec::StringMap
        if (v.entries.empty()) return w.empty_map();
        if (auto r = w.begin_map(); !r) return r;
        for (const auto& [k, x] : v.entries) {
            if (auto r = w.key(k); !r) return r;
            if (auto r = write_value(w, x); !r) return r;
        }
        return w.end_map();
    } else if constexpr (requires {
                             v.begin();
                             v.end();
                             v.empty();
                         }) {  // lists
        if (v.empty()) return w.empty_seq();
        if (auto r = w.begin_seq(); !r) return r;
        for (const auto& x : v)
            if (auto r = write_value(w, x); !r) return r;
        return w.end_seq();
    } else {
        return w.json(C::write(v));
    }
}

// A whole file: one document holding `v`.
template <class T>
std::expected<std::string, WriteError> to_yaml_text(const T& v) {
    YamlWriter w;
    if (auto r = write_value(w, v); !r) return std::unexpected(r.error());
    return w.finish();
}

}  // namespace tavrel::workspace::yaml
