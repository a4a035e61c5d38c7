#pragma once
// Before a request an agent built or changed carries one of the user's secrets somewhere new.
// Redaction hides a secret that a peer sends back as it was sent, but a peer that encodes it
// (rot13, reversed, a character between each two) gets it past any list of forms: the guard is
// therefore on the way out. A request the agent gave or changed that carries a secret's value (in
// its address, a header, the body, its auth, or through a variable whose value holds one) to a
// host and port that no saved request and no environment of the workspace names is asked about
// first, naming the secrets (never their values) and the place; the answer is kept for the rest of
// the session, per place. Headless, no one can be asked: refused, naming the setting that lets
// agents' traffic through unasked ("agents.traffic" "allow", which also skips the question).
//
// What this does not see: a secret that a script the user allowed reads and sends (scripts are
// asked about every time, apart from this), and a place a saved request names because the agent
// saved it there (saving is a change of the collection, asked about under "changes" "ask").
#include <compare>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/context.hpp"
#include "api/session/redaction.hpp"
#include "core/task.hpp"

namespace tavrel::workspace {
struct Request;
struct Workspace;
}  // namespace tavrel::workspace
namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// Where a request goes: the host as `url_host` gives it and the port (the scheme's default when
// the URL names none; 0 when neither gives one).
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    auto operator<=>(const Endpoint&) const = default;
    // "host:port" ("[::1]:8080" for an IPv6 address), the host alone for port 0.
    std::string text() const;
};

// The endpoint of a URL text, none without a host.
std::optional<Endpoint> url_endpoint(std::string_view url);

// Every place the workspace names: the URL, GraphQL subscription URL and OAuth 2.0 token URL of
// each saved request (rendered with the variables of now, and as written), and every value of the
// workspace's variables and of every environment's that reads as a URL with a host.
std::set<Endpoint> named_endpoints(session::Core& api, const workspace::Workspace& ws);

// The values of a data file's rows (column, cell text), one list per row.
using DataRows = std::vector<std::vector<std::pair<std::string, std::string>>>;

// The places a request would go, rendered as it would be sent (its URL, subscription URL and
// token URL; its own URL alone when it does not render), and as each row of `rows` leads it, the
// row's values over the variables of now.
std::vector<Endpoint> request_endpoints(session::Core& api, const workspace::Workspace& ws,
                                        const workspace::Request& request, const std::optional<std::string>& path,
                                        const DataRows& rows = {});

// The names of the secrets of `secrets` whose values occur in `text` byte for byte, in list order,
// each once: "{{name}}" for a secret variable, "a saved credential" for a value shown as "••••••".
// A secret variable's value counts only where it occurs more often than in `written` (the request
// as the agent wrote it, before its variables were filled in): an ordinary word is no secret sent.
void add_carried_secrets(std::vector<std::string>& names, std::string_view text, const session::RedactionList& secrets,
                         std::string_view written = {});

// The secrets the request carries as it would be sent: its rendered URL, headers and body, the
// rendered auth it has or inherits, and every other field of it rendered with the variables of now,
// and again as each row of `rows` leads it (a cell may name a secret variable).
std::vector<std::string> request_carried_secrets(session::Core& api, const workspace::Workspace& ws,
                                                 const workspace::Request& request,
                                                 const std::optional<std::string>& path,
                                                 const session::RedactionList& secrets, const DataRows& rows = {});

// The question, or nothing to ask: `secrets` (names) go to `targets`; the targets the workspace
// names, or the session's earlier answers allowed for secrets, pass without one. `action` names the
// work ("Send GET …"). Success, or the refusal as a tool error.
core::Task<std::expected<void, ToolError>> approve_secret_carriage(std::shared_ptr<session::Core> api,
                                                                   const ToolCall& call, std::string action,
                                                                   std::vector<std::string> secrets,
                                                                   std::vector<Endpoint> targets);

// What a request carries where: the names of its secrets and the places it goes.
struct SecretCarriage {
    std::vector<std::string> secrets;
    std::vector<Endpoint> targets;
    bool carries() const { return !secrets.empty(); }
};

// The check of one request an agent built or changed (`stored`: the saved request it started from,
// none for one of its own; an unchanged saved request is the user's own and passes, carrying
// nothing), sent as it is and with each of `rows` filled in. Gives what the request carries, once
// the user allowed it (or nothing had to be asked); the refusal of `gather_agent_redactions` when
// the secrets cannot be gathered, an unchanged saved request's too.
core::Task<std::expected<SecretCarriage, ToolError>> approve_request_secrets(
    std::shared_ptr<session::Core> api, const ToolCall& call, std::string action, const workspace::Request& request,
    const std::optional<std::string>& path, const std::optional<workspace::Request>& stored, DataRows rows = {});

// The hook of a context whose work carries secrets: besides what `ctx`'s own hook refuses, any place
// that neither the workspace names nor an answer about secrets allowed, nor `carriage` goes to (the
// places already asked about), is refused and noted in the call's list, so a redirect or a value
// filled in on the way cannot take the secrets elsewhere. A redirect is checked by host and port (a
// redirect to another port of a named host is refused); a connection that is asked about by host
// alone passes at any port of a named host. Nothing changes for a carriage of no secret, or when
// the traffic setting is "allow".
void guard_secret_hosts(session::AgentContext& ctx, session::Core& api, const workspace::Workspace& ws,
                        const SecretCarriage& carriage);

}  // namespace tavrel::api::agents
