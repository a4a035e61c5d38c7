#pragma once
// A JSON value that holds the written form of a record `T`, for a holder that sits below `T`'s
// owner: an application event carries a connection's, a run's or a server's inner event, written
// by its owner with `json_of`. The value travels and reads as plain JSON; the wire types take
// `T`'s type for it, so the front end reads it typed. `T` may be incomplete where the holder is
// declared; `json_of` and the wire generator see it whole.
#include <utility>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

template <class T>
struct JsonOf {
    using described_by = T;
    Json value;

    bool operator==(const JsonOf&) const = default;
};

// The written form of `v`, keys in their order.
template <class T>
JsonOf<T> json_of(const T& v) {
    return {to_value(v)};
}

template <class T>
struct Codec<JsonOf<T>> {
    template <class Src>
    static ReadResult<void> read(Src& s, JsonOf<T>& out) {
        return s.any(out.value);
    }
    static Json write(const JsonOf<T>& v) { return v.value; }
};

}  // namespace tavrel::core::record
