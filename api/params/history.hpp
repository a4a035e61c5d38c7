#pragma once
// Parameters of the request history ("history.list", "history.delete"), the cookie jar
// ("cookies.delete") and the request console ("console.details"). Read with `read_params<T>`.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::params {

// The most entries one "history.list" call answers, and the number when no limit is given.
inline constexpr std::uint32_t max_history_page = 1000;
inline constexpr std::uint32_t default_history_page = 200;

// "history.list". The empty search matches every entry. The search element may be left off the
// positional form, the limit and offset elements may not.
struct HistoryListParams {
    std::string search;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr std::size_t positional_first_needed = 1;
    static constexpr auto fields() {
        using H = HistoryListParams;
        return std::tuple{rec::field("search", &H::search), rec::field("limit", &H::limit),
                          rec::field("offset", &H::offset)};
    }

    // How many entries to read: 200 without a limit, never more than 1000.
    std::uint32_t page_size() const { return limit ? std::min(*limit, max_history_page) : default_history_page; }
    std::uint32_t skip() const { return offset.value_or(0); }
};

// "history.delete": the entry's row id (signed, as the database numbers rows).
struct HistoryDeleteParams {
    std::int64_t id = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("id", &HistoryDeleteParams::id)}; }
};

// "cookies.delete": the cookie stored under exactly this domain, path and name.
struct DeleteCookieParams {
    std::string domain;
    std::string path;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using D = DeleteCookieParams;
        return std::tuple{rec::required("domain", &D::domain), rec::required("path", &D::path),
                          rec::required("name", &D::name)};
    }
};

// "console.details": the console entry's number.
struct ConsoleDetailsParams {
    std::uint64_t id = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("id", &ConsoleDetailsParams::id)}; }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::HistoryListParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::HistoryDeleteParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::DeleteCookieParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ConsoleDetailsParams)
