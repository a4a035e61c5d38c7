#pragma once
// The agent permissions of the settings, read through one accessor so no caller re-defaults a
// missing key: changes "ask" and traffic "askOutside" unless the user chose otherwise.
#include <string_view>

#include "workspace/model/settings.hpp"

namespace tavrel::api::agents {

struct AgentPolicy {
    bool enabled = false;
    bool headless = false;
    workspace::AgentPermission changes = workspace::AgentPermission::ask;
    workspace::FileAccessPolicy traffic = workspace::FileAccessPolicy::ask_outside;
};

inline AgentPolicy agent_policy(const workspace::Settings& s) {
    return {s.agents.enabled, s.agents.headless, s.agents.changes, s.agents.traffic};
}

// Whether a request of an agent to `host` (lower-case, no brackets) must be asked about under
// the traffic setting. "askOutside" lets the hosts of this computer and of the local network
// through without asking: the local host names and addresses of the load runs
// (`load::run::is_local_host_name`: "localhost" and names under ".localhost", ".local",
// ".internal" and ".home.arpa"; loopback, RFC 1918, link-local, unique-local and unspecified
// addresses). Every other host is asked about.
bool host_needs_question(workspace::FileAccessPolicy traffic, std::string_view host);

// Loopback, private (RFC 1918, unique local) or link-local: hosts `allow_all_hosts` never lets through.
bool is_local_network_host(std::string_view host);

}  // namespace tavrel::api::agents
