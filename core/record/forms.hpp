#pragma once
// Further written forms of records, for values whose callers fix their bytes:
//
// - `ShortestFloatCodec`: a 32-bit float written as the double nearest its shortest decimal
//   digits (12.3f as 12.3, where widening it gives 12.300000190734863); not finite as null.
// - `TableCodec<T, Table>`: a record written through another table of its own fields, so one
//   record can keep two key orders (or other codecs for some fields) without a second record.
//   `Table::fields()` names members of T; the record's own table still reads it. Its compact text
//   is appended straight from the record (`append`), with the bytes of its JSON value.
#include <optional>
#include <string>
#include <tuple>

#include "core/record/compact_text.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

// The double nearest the shortest digits that give back `v`.
double shortest_widened(float v);

struct ShortestFloatCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, float& out) {
        return Codec<float>::read(s, out);
    }
    static Json write(float v) { return std::isfinite(v) ? Json(shortest_widened(v)) : Json(nullptr); }
    static void append(std::string& out, float v) {
        out += std::isfinite(v) ? json::format_float(shortest_widened(v)) : "null";
    }
};
using OptionalShortestFloatCodec = OptionalCodec<float, ShortestFloatCodec>;

template <Record T, class Table>
struct TableCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, T& out) {
        return Codec<T>::read(s, out);
    }
    static Json write(const T& v) {
        Json obj = Json::object();
        auto& m = obj.get_ref<Json::object_t&>();
        m.reserve(std::tuple_size_v<decltype(Table::fields())>);
        std::apply(
            [&](auto... f) {
                ((Codec<T>::is_written(v, f)
                      ? void(m.Container::emplace_back(std::string(f.key), decltype(f)::codec::write(v.*(f.member))))
                      : void()),
                 ...);
            },
            Table::fields());
        return obj;
    }
    static void append(std::string& out, const T& v) {
        out += '{';
        compact_text_detail::append_fields<T, Table>(out, v, true);
        out += '}';
    }
};

}  // namespace tavrel::core::record
