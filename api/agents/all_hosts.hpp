#pragma once
// The host hook of work an agent may do anywhere on the internet without a question (reading a
// catalogue entry's description): every public host passes; hosts of this computer and of the
// local network (loopback, private, link-local, ".local" and ".internal" names) never do.
#include <memory>

#include "engine/http/options.hpp"

namespace tavrel::api::agents {

std::shared_ptr<const engine::http::HostApproval> allow_all_hosts();

}  // namespace tavrel::api::agents
