#pragma once
// Where a server definition sends traffic that it does not answer itself, as the start checks it
// and an AI agent's start is asked about.
#include <string>
#include <vector>

#include "workspace/model/server.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers {

// The hosts a definition sends traffic to that it does not answer itself, each once, as written
// (IPv6 without brackets): a relay's target, a DNS mock's upstream server (none for this
// computer's resolver or an upstream the zone cannot use) and an HTTP mock's fallback proxy (its
// URL rendered with `variables`, as the mock renders it).
std::vector<std::string> forwarding_hosts(const workspace::Server& def, const workspace::ResolveContext& variables);

}  // namespace tavrel::servers
