#include "servers/core/stop.hpp"

#include <functional>
#include <optional>

#include "core/runtime/channel.hpp"

namespace tavrel::servers {

struct StopToken::Node {
    std::stop_source source;
    // Keeps the parent's link to this node alive as long as the node lives; the parent holds no
    // reference back, so a child that goes leaves nothing in its parent.
    std::optional<std::stop_callback<std::function<void()>>> link;
};

StopToken::StopToken() : node_(std::make_shared<Node>()) {}

StopToken StopToken::child() const {
    StopToken c;
    std::weak_ptr<Node> weak = c.node_;
    c.node_->link.emplace(node_->source.get_token(), std::function<void()>([weak] {
                              if (auto n = weak.lock()) n->source.request_stop();
                          }));
    return c;
}

void StopToken::cancel() const { node_->source.request_stop(); }

bool StopToken::cancelled() const { return node_->source.stop_requested(); }

std::stop_token StopToken::token() const { return node_->source.get_token(); }

core::Task<void> StopToken::wait() const {
    auto bell = std::make_shared<core::runtime::Doorbell>();
    std::stop_callback ring(node_->source.get_token(), [bell] { bell->ring(); });
    if (cancelled()) co_return;
    co_await bell->wait();
}

}  // namespace tavrel::servers
