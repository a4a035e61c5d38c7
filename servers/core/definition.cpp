#include "servers/core/definition.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/runtime/channel.hpp"

namespace tavrel::servers {

struct DefinitionChannel::State {
    mutable std::shared_mutex mutex;
    DefinitionShare value;
    std::uint64_t version = 0;
    std::mutex waiters_mutex;
    std::vector<std::weak_ptr<core::runtime::Doorbell>> waiters;
};

DefinitionChannel::DefinitionChannel(LiveDefinition first) : state_(std::make_shared<State>()) {
    state_->value = std::make_shared<const LiveDefinition>(std::move(first));
}

DefinitionChannel::~DefinitionChannel() = default;

DefinitionShare DefinitionChannel::current() const {
    std::shared_lock lock(state_->mutex);
    return state_->value;
}

std::uint64_t DefinitionChannel::version() const {
    std::shared_lock lock(state_->mutex);
    return state_->version;
}

void DefinitionChannel::replace(LiveDefinition next) {
    auto share = std::make_shared<const LiveDefinition>(std::move(next));
    {
        std::unique_lock lock(state_->mutex);
        state_->value = std::move(share);
        ++state_->version;
    }
    std::vector<std::weak_ptr<core::runtime::Doorbell>> waiters;
    {
        std::lock_guard lock(state_->waiters_mutex);
        waiters.swap(state_->waiters);
    }
    for (auto& w : waiters)
        if (auto bell = w.lock()) bell->ring();
}

bool DefinitionChannel::apply(workspace::Server server, workspace::ResolveContext variables) {
    const auto now = current();
    const auto& old = now->server;
    if (old.kind != server.kind || old.host != server.host || old.port != server.port ||
        old.tls.enabled != server.tls.enabled || old.tls.cert_path != server.tls.cert_path ||
        old.tls.key_path != server.tls.key_path)
        return false;
    replace(LiveDefinition{std::move(server), std::move(variables)});
    return true;
}

core::Task<void> DefinitionChannel::changed_since(std::uint64_t seen) const {
    auto bell = std::make_shared<core::runtime::Doorbell>();
    {
        std::lock_guard lock(state_->waiters_mutex);
        std::erase_if(state_->waiters, [](const auto& w) { return w.expired(); });
        state_->waiters.push_back(bell);
    }
    if (version() > seen) co_return;
    co_await bell->wait();
}

}  // namespace tavrel::servers
