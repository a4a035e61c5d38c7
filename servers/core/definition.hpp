#pragma once
// A running server's current definition, which edits replace without a restart. Requests and
// streams take a share of the current value when they start, so an edit reaches the next one,
// never one under way. Readers can wait for a value newer than the one they saw.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/task.hpp"
#include "workspace/model/server.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers {

struct LiveDefinition {
    workspace::Server server;
    workspace::ResolveContext variables;  // the layers the server's templates resolve names in
};
using DefinitionShare = std::shared_ptr<const LiveDefinition>;

class DefinitionChannel {
public:
    explicit DefinitionChannel(LiveDefinition first);
    ~DefinitionChannel();

    DefinitionShare current() const;
    std::uint64_t version() const;
    // Replaces the value unconditionally (the caller has decided it applies).
    void replace(LiveDefinition next);
    // Hands a new definition to the running server when kind, host, port and the TLS fields are
    // unchanged (byte for byte); false when the change needs a restart.
    bool apply(workspace::Server server, workspace::ResolveContext variables);
    // Completes once the version is above `seen` (at once when it already is) or the waiting task
    // is cancelled.
    core::Task<void> changed_since(std::uint64_t seen) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::servers
