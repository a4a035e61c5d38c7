#pragma once
// Further written forms of records, for values whose callers fix their bytes:
//
// - `ShortestFloatCodec`: a 32-bit float written as the double nearest its shortest decimal
//   digits (12.3f as 12.3, where widening it gives 12.300000190734863); not finite as null.
// - `TableCodec<T, Table>`: a record written through another table of its own fields, so one
//   record can keep two key orders (or other codecs for some fields) without a second record.
//   `Table::fields()` names members of T; the record's own table still reads it.
#include <optional>
#include <tuple>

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
};

}  // namespace tavrel::core::record
