#pragma once
// The request console as "console.list" shows it and as its "line" events carry it: numbered
// entries, each a script's log line or a sent exchange.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "api/results/send.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"

namespace tavrel::api::results {

// Who caused a console entry.
enum class ConsoleSource : std::uint8_t { user, runner, agent };
constexpr std::array<std::string_view, 3> enum_names(ConsoleSource) { return {"user", "runner", "agent"}; }

struct ConsoleLog {
    LogLevel level = LogLevel::log;
    std::string message;

    static constexpr std::string_view record_name = "variant ConsoleItem::Log";
    static constexpr auto fields() {
        return std::tuple{rec::field("level", &ConsoleLog::level), rec::field("message", &ConsoleLog::message)};
    }
    bool operator==(const ConsoleLog&) const = default;
};

// A sent exchange; every key is written, an unset value (or a duration that is not finite) as null.
struct ConsoleExchange {
    std::string protocol;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> status_text;
    std::optional<std::string> error;
    std::optional<double> duration_ms;
    std::optional<std::uint64_t> size;
    std::optional<std::string> origin;

    static constexpr std::string_view record_name = "variant ConsoleItem::Exchange";
    static constexpr auto fields() {
        using C = ConsoleExchange;
        return std::tuple{rec::field("protocol", &C::protocol),
                          rec::field("method", &C::method),
                          rec::field("url", &C::url),
                          rec::field("status", &C::status),
                          rec::field("statusText", &C::status_text),
                          rec::field("error", &C::error),
                          rec::field("durationMs", &C::duration_ms),
                          rec::field("size", &C::size),
                          rec::field("origin", &C::origin)};
    }
    bool operator==(const ConsoleExchange&) const = default;
};

using ConsoleItemVariant = std::variant<ConsoleLog, ConsoleExchange>;
struct ConsoleItem : ConsoleItemVariant {
    using variant_type = ConsoleItemVariant;
    using variant_type::variant_type;
    using variant_type::operator=;
    ConsoleItem() : ConsoleItemVariant(ConsoleLog{}) {}

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ConsoleItem";
    static constexpr std::array<std::string_view, 2> variant_names = {"log", "exchange"};

    bool operator==(const ConsoleItem& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// One console entry ("console.list" element, and the "line" of a console event).
struct ConsoleRecord {
    std::uint64_t id = 0;  // 1, 2, 3 ... in the order the entries are made
    std::int64_t at = 0;   // milliseconds since the Unix epoch
    ConsoleSource source = ConsoleSource::user;
    std::optional<std::string> request;  // the saved request it belongs to
    ConsoleItem item;

    static constexpr std::string_view record_name = "ConsoleRecord";
    static constexpr auto fields() {
        using C = ConsoleRecord;
        return std::tuple{rec::field("id", &C::id), rec::field("at", &C::at), rec::field("source", &C::source),
                          rec::field("request", &C::request), rec::field("item", &C::item)};
    }
    bool operator==(const ConsoleRecord&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleLog)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleExchange)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleItem)
TAVREL_RECORD_EXTERN(tavrel::api::results::ConsoleRecord)
