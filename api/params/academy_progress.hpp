#pragma once
// "academy.progress": the learner's offset from UTC, when the front end reports one. Read with
// `read_params<T>`; the offset may be left out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::params {

struct AcademyProgressParams {
    // Minutes the learner's clock is ahead of UTC; outside -840 to 840 it is taken as the nearer end.
    std::optional<std::int32_t> utc_offset_minutes;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 1;
    static constexpr auto fields() {
        return std::tuple{rec::field("utcOffsetMinutes", &AcademyProgressParams::utc_offset_minutes)};
    }
    bool operator==(const AcademyProgressParams&) const = default;
};

}  // namespace tavrel::api::params
