#pragma once
// The credentials saved in a workspace's requests and folders as agent redactions: every auth
// credential field and every sensitive header value of each request, of each folder's settings
// and of the workspace's own settings, replaced by "••••••". Of a value that holds {{variable}}
// references, the references stay readable (each variable is a source of its own) and the text
// around them is listed, each run of 8 characters or more, whole and in pieces.
#include <expected>
#include <filesystem>

#include "api/agents/tool.hpp"
#include "api/session/redaction.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

// Reads every request and folder file below the workspace's requests folder (links are never
// followed, as no reader follows them). A file or folder that cannot be read fails with
// `unreadable_message`: what it holds is unknown, so nothing may be sent.
// A file or folder that is gone since its folder was listed, or an empty file (the store makes
// a new file empty to hold its name, then fills it), holds no secret, so it is not unreadable:
// this is how another call's work in progress looks from here.
std::expected<void, ToolError> add_saved_credentials(session::RedactionList& list, const workspace::Workspace& ws);

// True when `file` is gone or empty now: what failed to read holds nothing (yet, or any more).
bool holds_nothing_now(const std::filesystem::path& file);

}  // namespace tavrel::api::agents
