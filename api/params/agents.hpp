#pragma once
// Parameters of the "agent" domain ("agent.answer", "agent.disconnect"). Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::params {

struct AgentAnswerParams {
    std::string id;
    bool allow = false;
    std::optional<bool> for_session;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 2;
    static constexpr auto fields() {
        using A = AgentAnswerParams;
        return std::tuple{rec::required("id", &A::id), rec::required("allow", &A::allow),
                          rec::field("forSession", &A::for_session)};
    }
};

struct AgentDisconnectParams {
    std::optional<std::string> session_id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::field("sessionId", &AgentDisconnectParams::session_id)}; }
};

}  // namespace tavrel::api::params
