#pragma once
// A finding that a network tool reports beside its result: the certificate checks and the TLS
// inspection raise them, most severe first.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::engine::tls_inspect {

enum class WarningLevel : std::uint8_t { danger, warning, info };
constexpr std::array<std::string_view, 3> enum_names(WarningLevel) { return {"danger", "warning", "info"}; }

struct ToolWarning {
    WarningLevel level = WarningLevel::info;
    std::string code;  // "expired", "weakKey", ...
    std::string message;

    static constexpr std::string_view record_name = "Warning";
    static constexpr auto fields() {
        using W = ToolWarning;
        return std::tuple{rec::field("level", &W::level), rec::field("code", &W::code),
                          rec::field("message", &W::message)};
    }
    bool operator==(const ToolWarning&) const = default;
};

// Most severe first, keeping the order within a level.
void sort_warnings(std::vector<ToolWarning>& warnings);

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::ToolWarning)
