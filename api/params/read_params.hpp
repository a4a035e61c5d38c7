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
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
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

namespace params_detail {

template <class M>
inline constexpr bool is_optional_member = false;
template <class M>
inline constexpr bool is_optional_member<std::optional<M>> = true;

// Where a positional form of `count` elements runs out: the first field from there on that must
// stand, being required or, before `positional_min_elements`, optional without a default. None
// when every field from there on may be left off.
template <rec::Record T>
std::optional<std::size_t> short_at(std::size_t count) {
    std::size_t min = 0;
    if constexpr (requires { T::positional_min_elements; }) min = T::positional_min_elements;
    std::optional<std::size_t> at;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
                    if (!at && i >= count && (f.required || (is_optional_member<M> && i < min))) at = i;
                    ++i;
                }(),
                ...);
        },
        T::fields());
    return at;
}

}  // namespace params_detail

// Takes the params value over; the value is consumed whether the read succeeds or fails.
template <class T>
std::expected<T, ApiError> read_params(Json params) {
    if (params.is_null()) params = Json::object();
    const std::size_t elements = params.is_array() ? params.size() : 0;
    const bool positional = params.is_array();
    rec::ReadCtx ctx;
    ctx.plain_floats = true;
    auto r = rec::from_value<T, typename ParamsCodecOf<T>::type>(std::move(params), &ctx);
    // A positional form that runs out is reported at the place of the first element that must
    // stand; a wrong element before that place is reported first, as the reader met it.
    if constexpr (rec::Record<T> && !requires { typename T::params_codec; }) {
        constexpr std::size_t fields = std::tuple_size_v<decltype(T::fields())>;
        if (positional && elements < fields) {
            const bool ran_out =
                !r && r.error().message.starts_with("invalid length ") &&
                r.error().message.ends_with(
                    rec::too_short_text(0, T::record_name, fields).substr(std::string_view("invalid length 0").size()));
            if (r || ran_out) {
                if (const auto at = params_detail::short_at<T>(elements))
                    return std::unexpected(invalid_params(rec::too_short_text(*at, T::record_name, fields)));
            }
        }
    }
    if (!r) return std::unexpected(invalid_params(r.error().message));
    return std::move(*r);
}

}  // namespace tavrel::api
