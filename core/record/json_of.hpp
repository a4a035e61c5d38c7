#pragma once
// A JSON value that holds the written form of a record `T`, for a holder that sits below `T`'s
// owner: an application event carries a connection's, a run's or a server's inner event, written
// by its owner with `json_of`. The value travels and reads as plain JSON; the wire types take
// `T`'s type for it, so the front end reads it typed. `T` may be incomplete where the holder is
// declared; `json_of` and the wire generator see it whole.
//
// `T` may also describe a choice of records that nothing inside the value tags, for the wire
// types. A plain choice (`Choice`) is the written form of an A or of a B, told apart by their
// keys; a choice by key (`ChoiceByKey`) is the written form of the record that the holder's
// string member under `by_key` names ("kind": "dns" beside "result": the DNS answer), and the
// wire types write the holder as one form per name:
//
//   struct OpenedForm {
//       using choice_type = std::variant<Handshake, SocketFacts>;
//   };
//   struct SendAnswer {
//       using choice_type = std::variant<SendResult, DnsQueryResult>;
//       static constexpr std::string_view by_key = "kind";
//       static constexpr std::array<std::string_view, 2> variant_names = {"http", "dns"};
//   };
//
// The holder writes the JSON it was given; the choice only says what that JSON is. (A
// std::variant of the records would do for a plain choice, but it cannot name incomplete ones.)
#include <utility>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

template <class T>
concept Choice = requires {
    typename T::choice_type;
};

template <class T>
concept ChoiceByKey = Choice<T> && requires {
    T::by_key;
    T::variant_names;
};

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
