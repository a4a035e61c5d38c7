#pragma once
// Reading the parameter record of an rpc method from the call's params value, the one way every
// record is read:
//
//   - null reads as an empty object, so a record whose keys may all be left out needs no params;
//   - an object is read by its keys (keys that name no field are passed over unread), an array
//     positionally in declaration order, and any other value fails against "struct <Name>";
//   - floats are described in plain decimal ("floating point `100.0`"), never with an exponent;
//   - a failure becomes ApiError "invalidInput" with "Invalid parameters: " and the reason.
//
// A parameter record is an ordinary record of the record engine. The absence rules map onto it:
// required -> `rec::required`; defaulted -> a plain field with its member initialiser; optional
// -> a `std::optional` field. An optional field that is not also defaulted still takes its place
// in the positional form: the record then declares `positional_min_elements` (and, when defaulted
// fields stand before it, `positional_first_needed`, the place a too short array is reported at).
// A record whose reading departs from these rules names its own codec as `params_codec`.
#include <utility>

#include "api/error.hpp"
#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api {

inline constexpr std::string_view kInvalidParams = "Invalid parameters: ";

template <class T>
struct ParamsCodecOf {
    using type = rec::Codec<T>;
};
template <class T>
requires requires { typename T::params_codec; }
struct ParamsCodecOf<T> {
    using type = typename T::params_codec;
};

inline ApiError invalid_params(std::string_view reason) {
    return ApiError::invalid_input(std::string(kInvalidParams) + std::string(reason));
}

// Takes the params value over; the value is consumed whether the read succeeds or fails.
template <class T>
std::expected<T, ApiError> read_params(Json params) {
    if (params.is_null()) params = Json::object();
    rec::ReadCtx ctx;
    ctx.plain_floats = true;
    auto r = rec::from_value<T, typename ParamsCodecOf<T>::type>(std::move(params), &ctx);
    if (!r) return std::unexpected(invalid_params(r.error().message));
    return std::move(*r);
}

}  // namespace tavrel::api
