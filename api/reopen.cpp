// The start-up reopening of the workspace the user had open when the program last ended.
#include "api/api.hpp"
#include "api/methods/workspace_install.hpp"

namespace tavrel::api {

void Api::reopen_last_workspace() {
    const auto last = state_copy().last_workspace;
    if (!last) return;
    // A folder that is gone or no longer a workspace opens nothing; the remembered path stays, so
    // a drive that comes back is reopened at a later start.
    auto ws = workspace::Workspace::open(*last);
    if (!ws) return;
    (void)install_workspace(*this, std::move(*ws));
}

}  // namespace tavrel::api
