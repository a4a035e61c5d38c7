#include "api/agents/all_hosts.hpp"

#include "api/agents/policy.hpp"

namespace tavrel::api::agents {

namespace {

class PublicHosts final : public engine::http::HostApproval {
public:
    bool allows_host(std::string_view host) const override { return !is_local_network_host(host); }
};

}  // namespace

std::shared_ptr<const engine::http::HostApproval> allow_all_hosts() {
    static const auto hook = std::make_shared<const PublicHosts>();
    return hook;
}

}  // namespace tavrel::api::agents
