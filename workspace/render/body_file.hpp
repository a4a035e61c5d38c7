#pragma once
// Loading the file that a binary body or a multipart file part names. A relative path starts at
// the workspace folder. Unless the user allows files outside the workspace, the file must lie
// inside the workspace folder, judged by where its path leads once symbolic links are resolved and
// checked again on the file actually opened, so a link in the workspace cannot send a file from
// elsewhere. Only regular files of at most `body_file_limit` bytes are read, and the limit holds
// even for a file that grows while it is read. Without `hidden_files`, a file whose path (below the
// workspace folder when it lies inside, else from the root), as given or once links are resolved,
// holds a name starting with "." (.git/config, .env) is refused.
#include <string>
#include <string_view>

#include "workspace/render/rendered_request.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::render {

struct BodyFile {
    std::string bytes;
    std::string name;  // last path component as UTF-8; "file" when the path has none
};

// Every refusal names the path as resolved against the workspace folder.
WsResult<BodyFile> read_body_file(std::string_view path, const RenderInputs& inputs);

}  // namespace tavrel::workspace::render
