#pragma once
// A host hook that tells the ports of one host apart. The redirect loop asks it about the host and
// the port each hop goes to (the scheme's default when the URL names none); every other caller
// asks by host alone, as it asks any hook.
#include <cstdint>
#include <string_view>

#include "engine/http/options.hpp"

namespace tavrel::engine::http {

class PlaceApproval : public HostApproval {
public:
    virtual bool allows_place(std::string_view host, std::uint16_t port) const = 0;
};

// `check_host_approval`, and for a hook that tells ports apart, the place (host and port) as well.
Result<void> check_place_approval(const HostApproval& hook, std::string_view host, std::uint16_t port);

}  // namespace tavrel::engine::http
