#pragma once
// The credentials saved in a workspace's requests and folders as agent redactions: every auth
// credential field and every sensitive header value of each request, of each folder's settings
// and of the workspace's own settings, replaced by "••••••". Of a value that holds {{variable}}
// references, the references stay readable (each variable is a source of its own) and the text
// around them is listed, each run of 8 characters or more, whole and in pieces.
#include <cstdint>
#include "core/expected.hpp"
#include <filesystem>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/session/redaction.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::agents {

// Reads every request and folder file below the workspace's requests folder (links are never
// followed, as no reader follows them), again only where they changed (saved_files.hpp). A file or folder that cannot be read fails with
// `unreadable_message`: what it holds is unknown, so nothing may be sent.
// A file or folder that is gone since its folder was listed, or an empty file (the store makes
// a new file empty to hold its name, then fills it), holds no secret, so it is not unreadable:
// this is how another call's work in progress looks from here.
std::expected<void, ToolError> add_saved_credentials(session::RedactionList& list, const workspace::Workspace& ws);

// True when `file` is gone or empty now: what failed to read holds nothing (yet, or any more).
bool holds_nothing_now(const std::filesystem::path& file);

// One name of a folder as its listing gives it, the type unasked when the file system gives it
// (a link is a link, never what it points at).
struct FolderEntry {
    enum class Type : std::uint8_t { directory, regular, link, other, unknown };
    std::string name;
    Type type = Type::unknown;  // unknown: the file system gave none and could not be asked
};

// The entries of `folder` but "." and "..", in the file system's order, read through one open
// descriptor; a name gone before its type could be asked is left out. With `follow_link` false a
// link in the folder's own place is not opened (ELOOP). The error number when the folder cannot be
// opened or read.
std::expected<std::vector<FolderEntry>, int> list_folder(const std::filesystem::path& folder, bool follow_link);

}  // namespace tavrel::api::agents
