#pragma once
// The stop tree of a running server: one token for the server, a child for each connection, a
// child of that for each HTTP/2 stream or event stream. Cancelling a token cancels every token
// below it; cancelling a child leaves its parent running. Cancelling twice changes nothing.
#include <memory>
#include <stop_token>

#include "core/task.hpp"

namespace tavrel::servers {

class StopToken {
public:
    // A fresh root.
    StopToken();
    // A token that is cancelled with this one (at once when this one already is).
    StopToken child() const;
    void cancel() const;
    bool cancelled() const;
    // For callbacks and channels (`Receiver::stop_when`).
    std::stop_token token() const;
    // Completes once the token is cancelled (at once when it already is), or when the waiting
    // task is cancelled.
    core::Task<void> wait() const;

private:
    struct Node;
    std::shared_ptr<Node> node_;
};

}  // namespace tavrel::servers
