#pragma once
// The record engine: a record is described once, as a table of fields (JSON key, member, codec,
// required or default, when the writer leaves it out), and that table drives every form of it:
// reading from a JSON value, from JSON text and from a buffered value (object or positional
// array), and writing it back as a JSON value with its keys in declaration order.
//
//   struct KeyValue {
//       std::string key, value;
//       bool enabled = true;          // member initialisers are the defaults of absent keys
//       std::string description;
//       static constexpr std::string_view record_name = "KeyValue";
//       static constexpr auto fields() {
//           return std::tuple{rec::field("key", &KeyValue::key), rec::field("value", &KeyValue::value),
//                             rec::field("enabled", &KeyValue::enabled, rec::Omit::when_default),
//                             rec::field("description", &KeyValue::description, rec::Omit::when_default)};
//       }
//       bool operator==(const KeyValue&) const = default;
//   };
//
// Unit enumerations take part through `enum_names(E)`, found by argument-dependent lookup, that
// returns their names in declaration order. A class may stand for one (`EnumClass`), so that the
// enumeration carries members: it converts to and from its nested enumeration `Value`. One that
// also matches names itself with a static `match_variant` (name to index, `VariantClass`) has the
// readers use that matcher; the others' names are compared in order.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/record/sources.hpp"

namespace tavrel::core::record {

template <class T, class = void>
struct Codec;

enum class Omit : std::uint8_t {
    never,         // always written
    when_default,  // left out while it equals the default (the member initialiser)
};

template <class Rec, class M, class C>
struct FieldDef {
    using record_type = Rec;
    using member_type = M;
    using codec = C;
    std::string_view key;
    M Rec::*member;
    bool required = false;
    Omit omit = Omit::never;
    bool (*written)(const Rec&) = nullptr;  // a record-specific rule: written only when true
};

template <class C, class M>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class C = void, class Rec, class M>
constexpr auto field(std::string_view key, M Rec::*m, Omit omit = Omit::never) {
    return FieldDef<Rec, M, CodecOr<C, M>>{key, m, false, omit, nullptr};
}
template <class C = void, class Rec, class M>
constexpr auto required(std::string_view key, M Rec::*m) {
    return FieldDef<Rec, M, CodecOr<C, M>>{key, m, true, Omit::never, nullptr};
}
template <class C = void, class Rec, class M>
constexpr auto field_if(std::string_view key, M Rec::*m, std::type_identity_t<bool (*)(const Rec&)> written) {
    return FieldDef<Rec, M, CodecOr<C, M>>{key, m, false, Omit::never, written};
}

template <class T>
concept Record = requires {
    T::fields();
    T::record_name;
};

// The base of a class around the enumeration `V` (an `EnumClass`): it converts to and from `V`, so
// the class carries readers of its own while a switch over it reads as over the plain enumeration.
// A default one holds the first enumerator.
template <class V>
class EnumBox {
public:
    using Value = V;
    constexpr EnumBox() = default;
    constexpr EnumBox(V v) : value_(v) {}            // NOLINT(google-explicit-constructor)
    constexpr operator V() const { return value_; }  // NOLINT(google-explicit-constructor)

private:
    V value_{};
};

template <class E>
concept EnumClass = std::is_class_v<E> && std::is_enum_v<typename E::Value> && requires(E e, typename E::Value v) {
    static_cast<typename E::Value>(e);
    E(v);
};

template <class E>
concept VariantClass = EnumClass<E> && requires(std::string_view name) {
    { E::match_variant(name) } -> std::same_as<ReadResult<std::size_t>>;
};

// An enumeration, or a class standing for one (an `EnumBox`, a `VariantClass`).
template <class E>
concept EnumOrEnumClass = std::is_enum_v<E> || EnumClass<E>;

template <class E>
concept UnitEnum = EnumOrEnumClass<E> && requires(E e) {
    enum_names(e);
};

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(T::fields())>;

template <class T>
const T& default_of() {
    static const T d{};
    return d;
}

template <Record T>
const std::string& struct_text() {
    static const std::string s = "struct " + std::string(T::record_name);
    return s;
}

// ---- scalar codecs

template <>
struct Codec<std::string> {
    template <class Src>
    static ReadResult<void> read(Src& s, std::string& out) {
        return s.string(out);
    }
    static Json write(const std::string& v) { return Json(v); }
};

template <>
struct Codec<bool> {
    template <class Src>
    static ReadResult<void> read(Src& s, bool& out) {
        return s.boolean(out);
    }
    static Json write(bool v) { return Json(v); }
};

template <class I, const char* Name>
struct IntCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, I& out) {
        if constexpr (std::is_unsigned_v<I>) {
            std::uint64_t v = 0;
            auto r = s.uint(v, std::numeric_limits<I>::max(), Name);
            if (r) out = static_cast<I>(v);
            return r;
        } else {
            std::int64_t v = 0;
            auto r = s.sint(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Name);
            if (r) out = static_cast<I>(v);
            return r;
        }
    }
    static Json write(I v) { return Json(v); }
};

inline constexpr char kU8[] = "u8";
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kUsize[] = "usize";
inline constexpr char kF64[] = "f64";
inline constexpr char kF32[] = "f32";

template <>
struct Codec<std::uint8_t> : IntCodec<std::uint8_t, kU8> {};
template <>
struct Codec<std::uint16_t> : IntCodec<std::uint16_t, kU16> {};
template <>
struct Codec<std::uint32_t> : IntCodec<std::uint32_t, kU32> {};
template <>
struct Codec<std::uint64_t> : IntCodec<std::uint64_t, kU64> {};
template <>
struct Codec<std::int32_t> : IntCodec<std::int32_t, kI32> {};
template <>
struct Codec<std::int64_t> : IntCodec<std::int64_t, kI64> {};
// std::size_t is std::uint64_t here: fields of the "usize" kind name this codec.
using UsizeCodec = IntCodec<std::uint64_t, kUsize>;

template <class F, const char* Name>
struct FloatCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, F& out) {
        double v = 0;
        auto r = s.real(v, Name);
        if (r) out = static_cast<F>(v);
        return r;
    }
    // A float that is not finite is written as null.
    static Json write(F v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }
};
template <>
struct Codec<double> : FloatCodec<double, kF64> {};
template <>
struct Codec<float> : FloatCodec<float, kF32> {};

template <>
struct Codec<Json> {
    template <class Src>
    static ReadResult<void> read(Src& s, Json& out) {
        return s.any(out);
    }
    static Json write(const Json& v) { return v; }
};

// ---- containers

template <class X, class C = Codec<X>>
struct OptionalCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, std::optional<X>& out) {
        if (s.is_null()) {
            out.reset();
            return s.take_null();
        }
        X x{};
        // A present value is read under an optional step ("settings.repeat.?.colour").
        PathStep step(s.ctx(), PathStep::Optional{});
        if constexpr (requires { s.unwrap_some(); }) {
            auto inner = s.unwrap_some();
            if (auto r = C::read(inner, x); !r) return r;
        } else {
            if (auto r = C::read(s, x); !r) return r;
        }
        out = std::move(x);
        return {};
    }
    static Json write(const std::optional<X>& v) { return v ? C::write(*v) : Json(nullptr); }
};
template <class X>
struct Codec<std::optional<X>> : OptionalCodec<X> {};

// Lists reserve room for the announced length, but never more than one mebibyte up front.
inline constexpr std::size_t max_reserve_bytes = std::size_t{1} << 20;

template <class X, class C = Codec<X>>
struct ListCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, std::vector<X>& out) {
        out.clear();
        out.reserve(std::min(s.size_hint(), max_reserve_bytes / sizeof(X)));
        return s.seq("a sequence", [&](auto& e, std::size_t) -> ReadResult<void> {
            X x{};
            if (auto r = C::read(e, x); !r) return r;
            out.push_back(std::move(x));
            return {};
        });
    }
    static Json write(const std::vector<X>& v) {
        Json arr = Json::array();
        auto& a = arr.get_ref<Json::array_t&>();
        a.reserve(v.size());
        for (const auto& x : v) a.push_back(C::write(x));
        return arr;
    }
};
template <class X>
struct Codec<std::vector<X>> : ListCodec<X> {};

// A map of string keys, kept in the order read.
template <class X>
struct StringMap {
    std::vector<std::pair<std::string, X>> entries;
    bool operator==(const StringMap&) const = default;
    bool empty() const { return entries.empty(); }
};

template <class X>
struct Codec<StringMap<X>> {
    template <class Src>
    static ReadResult<void> read(Src& s, StringMap<X>& out) {
        out.entries.clear();
        return s.map("a map", [&](std::string&& key, auto& e) -> ReadResult<void> {
            X x{};
            if (auto r = Codec<X>::read(e, x); !r) return r;
            for (auto& [k, v] : out.entries)
                if (k == key) {
                    v = std::move(x);
                    return {};
                }
            out.entries.emplace_back(std::move(key), std::move(x));
            return {};
        });
    }
    static Json write(const StringMap<X>& m) {
        Json obj = Json::object();
        for (const auto& [k, v] : m.entries) obj[k] = Codec<X>::write(v);
        return obj;
    }
};

// ---- unit enumerations

// The position of a value in the enumeration's names, and the value at a position.
template <UnitEnum E>
constexpr std::size_t enum_index(E e) {
    if constexpr (std::is_enum_v<E>) return static_cast<std::size_t>(e);
    else return static_cast<std::size_t>(static_cast<typename E::Value>(e));
}
template <UnitEnum E>
constexpr E enum_at(std::size_t i) {
    if constexpr (std::is_enum_v<E>) return static_cast<E>(i);
    else return E(static_cast<typename E::Value>(i));
}

// The enumeration's own name matcher, or null when its names are compared in order.
template <UnitEnum E>
constexpr VariantMatcher variant_matcher() {
    if constexpr (VariantClass<E>) return &E::match_variant;
    else return nullptr;
}

template <UnitEnum E>
std::string_view enum_name(E e) {
    static constexpr auto names = enum_names(E{});
    const auto i = enum_index(e);
    return i < names.size() ? names[i] : std::string_view{};
}

// Matches a name exactly; none when it is not one of the enumeration's names.
template <UnitEnum E>
std::optional<E> enum_from_name(std::string_view s) {
    if constexpr (VariantClass<E>) {
        auto idx = E::match_variant(s);
        if (!idx) return std::nullopt;
        return enum_at<E>(*idx);
    } else {
        static constexpr auto names = enum_names(E{});
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) return enum_at<E>(i);
        return std::nullopt;
    }
}

template <UnitEnum E>
struct Codec<E> {
    template <class Src>
    static ReadResult<void> read(Src& s, E& out) {
        static constexpr auto names = enum_names(E{});
        auto idx = s.unit_enum(std::span<const std::string_view>(names.data(), names.size()), variant_matcher<E>());
        if (!idx) return std::unexpected(idx.error());
        out = enum_at<E>(*idx);
        return {};
    }
    static Json write(E v) { return Json(std::string(enum_name(v))); }
};

// ---- records

template <Record T, class Src>
class RecordVisitor {
public:
    static constexpr std::size_t N = field_count<T>;
    static_assert(N <= 64, "a record has at most 64 fields");

    explicit RecordVisitor(T& out) : out_(out) {}

    static constexpr auto keys() {
        return std::apply([](auto... f) { return std::array<std::string_view, N>{f.key...}; }, T::fields());
    }

    int match(std::string_view key) const {
        static constexpr auto ks = keys();
        for (std::size_t i = 0; i < N; ++i)
            if (ks[i].size() == key.size() && ks[i] == key) return static_cast<int>(i);
        return -1;
    }
    std::string_view key_of(int idx) const {
        static constexpr auto ks = keys();
        return ks[static_cast<std::size_t>(idx)];
    }
    bool mark(int idx) {
        if (seen_.test(static_cast<std::size_t>(idx))) return false;
        seen_.set(static_cast<std::size_t>(idx));
        return true;
    }
    ReadResult<void> read(int idx, Src& s) { return dispatch(idx, s, std::make_index_sequence<N>{}); }

    ReadResult<void> done(bool positional, std::size_t count, Src& s) {
        static constexpr auto req =
            std::apply([](auto... f) { return std::array<bool, N>{f.required...}; }, T::fields());
        // A record may need more elements in the positional form than its required fields. The
        // elements before `positional_first_needed` (when declared) may be left off all the same,
        // so a shorter array is reported as short at that place.
        if constexpr (requires { T::positional_min_elements; }) {
            if (positional && count < T::positional_min_elements) {
                std::size_t at = count;
                if constexpr (requires { T::positional_first_needed; })
                    at = std::max<std::size_t>(at, T::positional_first_needed);
                return s.fail(too_short_text(at, T::record_name, N));
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!req[i] || seen_.test(i)) continue;
            if (positional) return s.fail(too_short_text(i < count ? count : i, T::record_name, N));
            return s.fail(missing_field_text(key_of(static_cast<int>(i))));
        }
        return {};
    }

private:
    template <std::size_t I>
    static ReadResult<void> read_one(T& out, Src& s) {
        constexpr auto f = std::get<I>(T::fields());
        using C = typename decltype(f)::codec;
        return C::read(s, out.*(f.member));
    }
    template <std::size_t... I>
    ReadResult<void> dispatch(int idx, Src& s, std::index_sequence<I...>) {
        if constexpr (sizeof...(I) == 0) {
            // A record without fields matches no key and has no element to read.
            (void)idx;
            (void)s;
            return {};
        } else {
            using Fn = ReadResult<void> (*)(T&, Src&);
            static constexpr Fn table[] = {&read_one<I>...};
            return table[idx](out_, s);
        }
    }

    T& out_;
    std::bitset<64> seen_;
};

// A record's reader and writer are defined outside the class so that they are not inline: a
// record's header declares their instantiation `extern` (TAVREL_RECORD_EXTERN below) and every
// file that includes it uses the one instance made in the record's own .cpp file. (Written with
// enable_if rather than a constrained partial specialization: g++ 12 and clang 14 mismatch the
// out-of-class members of one among several constrained ones.)
template <class T>
struct Codec<T, std::enable_if_t<Record<T>>> {
    template <class Src>
    static ReadResult<void> read(Src& s, T& out);
    static Json write(const T& v);

    template <class F>
    static bool is_written(const T& v, const F& f) {
        if (f.written) return f.written(v);
        if (f.omit == Omit::when_default) return !(v.*(f.member) == default_of<T>().*(f.member));
        return true;
    }

private:
    template <class F>
    static void write_field(Json::object_t& m, const T& v, const F& f) {
        if (!is_written(v, f)) return;
        m.Container::emplace_back(std::string(f.key), F::codec::write(v.*(f.member)));
    }
};

template <class T>
template <class Src>
ReadResult<void> Codec<T, std::enable_if_t<Record<T>>>::read(Src& s, T& out) {
    RecordVisitor<T, Src> vis(out);
    return s.structure(struct_text<T>(), field_count<T>, vis);
}

template <class T>
Json Codec<T, std::enable_if_t<Record<T>>>::write(const T& v) {
    Json obj = Json::object();
    auto& m = obj.get_ref<Json::object_t&>();
    m.reserve(field_count<T>);
    std::apply([&](auto... f) { (write_field(m, v, f), ...); }, T::fields());
    return obj;
}

// ---- entry points

// Reads a T from a JSON value, moving strings and containers out of it.
template <class T, class C = Codec<T>>
ReadResult<T> from_value(Json v, ReadCtx* ctx = nullptr) {
    ReadCtx local;
    JsonSrc src(v, ctx ? *ctx : local);
    T out{};
    if (auto r = C::read(src, out); !r) return std::unexpected(r.error());
    return out;
}

// Reads a T from a JSON value as `from_value` does, and records in `warnings` the path of every
// key that a record did not know (counted from `at`) instead of passing over it in silence.
// Nothing inside a value read after its type tag is recorded. Warnings recorded before an error
// stay in the list.
template <class T, class C = Codec<T>>
ReadResult<T> from_value_tracked(Json v, const ValuePath& at, Warnings& warnings) {
    ReadCtx ctx;
    ctx.warnings = &warnings;
    ctx.at = &at;
    return from_value<T, C>(std::move(v), &ctx);
}
template <class T, class C = Codec<T>>
ReadResult<T> from_value_tracked(Json v, Warnings& warnings) {
    return from_value_tracked<T, C>(std::move(v), root_path, warnings);
}

// Reads a T from JSON text; only whitespace may follow it. Errors carry their position.
template <class T, class C = Codec<T>>
ReadResult<T> from_text(std::string_view text, ReadCtx* ctx = nullptr) {
    ReadCtx local;
    json::TextReader reader(text);
    TextSrc src(reader, ctx ? *ctx : local);
    T out{};
    if (auto r = C::read(src, out); !r) return std::unexpected(r.error());
    if (auto r = reader.finish(); !r) return std::unexpected(r.error());
    return out;
}

// Reads a T from a buffered value. `unit_as_null` when the value was buffered from JSON.
template <class T, class C = Codec<T>>
ReadResult<T> from_buffered(json::BufferedValue v, bool unit_as_null = false) {
    ReadCtx ctx;
    ctx.unit_as_null = unit_as_null;
    BufferedSrc src(v, ctx);
    T out{};
    if (auto r = C::read(src, out); !r) return std::unexpected(r.error());
    return out;
}

template <class T, class C = Codec<T>>
Json to_value(const T& v) {
    return C::write(v);
}

}  // namespace tavrel::core::record

namespace tavrel {
namespace rec = core::record;
}

// ---- one instance per record
//
// A record's header names its instances after the record, at global scope:
//
//   TAVREL_RECORD_EXTERN(tavrel::workspace::KeyValue)
//
// and its .cpp file makes them with TAVREL_RECORD_INSTANTIATE. Then including the header costs
// no reader: the reader over each source (JSON value, JSON text, buffered value), the writer and
// the entry points are compiled once. A nested record reads through its own instance, so every
// record is compiled once whatever includes it. An area that has a source of its own adds it with
// TAVREL_RECORD_READER (workspace/model/instances.hpp adds the YAML source).
#define TAVREL_RECORD_READER(EXT, T, SRC) \
    EXT template tavrel::rec::ReadResult<void> tavrel::rec::Codec<T>::read<SRC>(SRC&, T&);
#define TAVREL_RECORD_FORMS(EXT, T)                                                                                   \
    TAVREL_RECORD_READER(EXT, T, tavrel::rec::JsonSrc)                                                                \
    TAVREL_RECORD_READER(EXT, T, tavrel::rec::TextSrc)                                                                \
    TAVREL_RECORD_READER(EXT, T, tavrel::rec::BufferedSrc)                                                            \
    EXT template tavrel::Json tavrel::rec::Codec<T>::write(const T&);                                                 \
    EXT template tavrel::rec::ReadResult<T> tavrel::rec::from_value<T, tavrel::rec::Codec<T>>(tavrel::Json,           \
                                                                                              tavrel::rec::ReadCtx*); \
    EXT template tavrel::rec::ReadResult<T> tavrel::rec::from_value_tracked<T, tavrel::rec::Codec<T>>(                \
        tavrel::Json, const tavrel::rec::ValuePath&, tavrel::rec::Warnings&);                                         \
    EXT template tavrel::rec::ReadResult<T> tavrel::rec::from_text<T, tavrel::rec::Codec<T>>(std::string_view,        \
                                                                                             tavrel::rec::ReadCtx*);  \
    EXT template tavrel::rec::ReadResult<T> tavrel::rec::from_buffered<T, tavrel::rec::Codec<T>>(                     \
        tavrel::json::BufferedValue, bool);                                                                           \
    EXT template tavrel::Json tavrel::rec::to_value<T, tavrel::rec::Codec<T>>(const T&);
#define TAVREL_RECORD_EXTERN(T) TAVREL_RECORD_FORMS(extern, T)
#define TAVREL_RECORD_INSTANTIATE(T) TAVREL_RECORD_FORMS(, T)
