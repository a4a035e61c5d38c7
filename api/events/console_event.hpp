#pragma once
// The events of kind "console": a new console line, or the clearing of the console.
#include <array>
#include <string_view>
#include <tuple>
#include <variant>

#include "api/results/console.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"

namespace tavrel::api::events {

struct ConsoleCleared {
    static constexpr std::string_view record_name = "variant ConsoleEvent::Cleared";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const ConsoleCleared&) const = default;
};

struct ConsoleLineAdded {
    results::ConsoleRecord line;

    static constexpr std::string_view record_name = "variant ConsoleEvent::Line";
    static constexpr auto fields() { return std::tuple{rec::field("line", &ConsoleLineAdded::line)}; }
    bool operator==(const ConsoleLineAdded&) const = default;
};

using ConsoleEventVariant = std::variant<ConsoleCleared, ConsoleLineAdded>;
struct ConsoleEvent : ConsoleEventVariant {
    using variant_type = ConsoleEventVariant;
    using variant_type::variant_type;

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ConsoleEvent";
    static constexpr std::array<std::string_view, 2> variant_names = {"cleared", "line"};

    bool operator==(const ConsoleEvent& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

}  // namespace tavrel::api::events

TAVREL_RECORD_EXTERN(tavrel::api::events::ConsoleCleared)
TAVREL_RECORD_EXTERN(tavrel::api::events::ConsoleLineAdded)
TAVREL_RECORD_EXTERN(tavrel::api::events::ConsoleEvent)
