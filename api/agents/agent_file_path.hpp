#pragma once
// Paths an agent points a definition at inside the open workspace folder (a server's TLS files, a
// load test's data file): relative, no "..", no link, nothing hidden. The check of a file an agent
// writes is `check_agent_file_path` (agent_files.hpp). Hidden names (a part that starts with ".",
// where other programs keep what they run and their credentials: .git, .env, .ssh) are refused to
// agents for reading as for writing, and so are requests the collection hides.
#include "core/expected.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/store/error.hpp"

namespace tavrel::workspace {
struct Workspace;
}

namespace tavrel::api::agents {

// The first part of `path` (cut at "/" and "\") that starts with "." and is neither "." nor "..",
// or none.
std::optional<std::string> hidden_name(std::string_view path);

// "\"<name>\" starts with \".\": agents can't read hidden files or folders".
std::string hidden_read_message(std::string_view name);

// The hidden name of a file a run or a send reads for an agent, as given, else of where its links
// lead (below the workspace folder `root` when it lies inside, else from the file system's root);
// none for a file that cannot be found (the reader reports it). Relative names start at `root`.
std::optional<std::string> hidden_file_name(const std::filesystem::path& root, std::string_view given);

// The first hidden file a gRPC request would read for an agent, with the field that leads to it:
// its ".proto" files and import folders (`hidden_file_name`), and every file their import lines
// name ("import \"a/b.proto\";", as given and where it is found among the import folders, the
// folder of the file that imports it and the workspace folder), followed through the files found.
// The message is "<field>: " and `hidden_read_message`.
std::optional<std::string> hidden_grpc_read(const std::filesystem::path& root,
                                            const std::vector<std::string>& proto_files,
                                            const std::vector<std::string>& import_paths);

// The file of a request an agent names by its collection path, as the store resolves it; a path
// with a hidden part (which list_requests never shows) is refused as invalid input with
// `hidden_read_message`.
workspace::WsResult<std::filesystem::path> agent_request_file(const workspace::Workspace& ws, std::string_view path);

// The root joined with the path's names, or the refusal message naming `field` ("tls.certPath").
// Collection folders are allowed here; nothing is written; a hidden name is refused with
// "<field>: " and `hidden_read_message`.
std::expected<std::filesystem::path, std::string> check_workspace_relative_path(const std::filesystem::path& root,
                                                                                std::string_view path,
                                                                                std::string_view field);

}  // namespace tavrel::api::agents
