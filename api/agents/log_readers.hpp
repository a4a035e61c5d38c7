#pragma once
// What an agent reads of the logs the app keeps in memory: the traffic of a running server of the
// open workspace and the request console. Each reader takes the call's arguments and answers from
// a copy taken at once (nothing waits for new entries); secrets are hidden here with every secret
// the user has and the entry's own sensitive header values, and the caller redacts the result once
// more.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}
namespace tavrel::workspace {
struct Workspace;
}

namespace tavrel::api::agents {

inline constexpr std::size_t traffic_text_chars = 4000;

// Redacted, then at most 4000 characters; a cut text ends in "… (cut)".
std::string text_for_agent(const session::Redactor& r, std::string_view text);
struct AgentHeader {
    std::string name;
    std::string value;

    static constexpr std::string_view record_name = "AgentHeader";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &AgentHeader::name), rec::field("value", &AgentHeader::value)};
    }
    bool operator==(const AgentHeader&) const = default;
};

// The headers in order; a sensitive header's value is "••••••", any other redacted.
std::vector<AgentHeader> headers_for_agent(const session::Redactor& r,
                                           const std::vector<std::pair<std::string, std::string>>& headers);

// RFC 3339 in UTC ("2026-01-02T03:04:05.5Z") of whole nanoseconds since the epoch; none outside
// the years `first_year` to 9999 (written as null): server traffic starts at year 1, the console
// at year 0.
std::optional<std::string> time_text_ns(__int128 ns, int first_year = 1);

// What a log reader hides: the open workspace's scope, whose names come first, then every other
// secret the user has: an entry may have been made while another environment was active. Fails as
// `gather_agent_redactions` does when a store cannot be read.
std::expected<session::RedactionList, ToolError> log_redactions(session::Core& api, const workspace::Workspace& ws);

// The body of get_server_traffic (arguments "name", "limit", "sinceId"): it copies the run's log in
// place and waits for nothing.
ToolOutcome read_server_traffic(session::Core& api, Json arguments);
// The body of read_console (arguments "kind", "search", "errorsOnly", "limit", "details",
// "maxBodyChars").
ToolOutcome console_for_agent(session::Core& api, Json arguments);

}  // namespace tavrel::api::agents
