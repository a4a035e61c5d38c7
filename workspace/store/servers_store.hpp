#pragma once
// The server definitions of a workspace: one YAML file per definition in "servers/", listed in
// the order of their "seq". Deleting moves the file to the trash; `Workspace::delete_server`
// removes a lab's own definitions outright. The fingerprint names a definition's content for the
// store of trusted servers: it ignores the position and auto-start, and changes with anything else.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/server.hpp"
#include "workspace/files/server_definition.hpp"  // server_definition_text, Server::fingerprint
#include "workspace/store/flat_items.hpp"

namespace tavrel::workspace {

inline constexpr FlatFolder servers_folder{"servers", "server"};

// One row of the server list.
struct ServerNode {
    std::string id;
    std::string name;  // the display name: the definition's name, or the id when that is blank
    ServerKind kind = ServerKind::http;
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    std::uint32_t seq = 0;
    bool auto_start = false;
    std::optional<std::string> error;  // the file could not be read, or absent

    static constexpr std::string_view record_name = "ServerNode";
    static constexpr auto fields() {
        using N = ServerNode;
        return std::tuple{rec::field("id", &N::id),
                          rec::field("name", &N::name),
                          rec::field("kind", &N::kind),
                          rec::field("host", &N::host),
                          rec::field("port", &N::port),
                          rec::field("tls", &N::tls),
                          rec::field("seq", &N::seq),
                          rec::field("autoStart", &N::auto_start),
                          rec::field("error", &N::error, rec::Omit::when_default)};
    }
    bool operator==(const ServerNode&) const = default;

    Json to_json() const;
};

WsResult<std::filesystem::path> server_file_path(const Workspace& ws, std::string_view id);
// The server definition in a file below "servers/", read as every item file is (item_file.hpp).
WsResult<Server> read_server_file(const std::filesystem::path& path);
std::vector<ScanEntry<Server>> scan_servers(const Workspace& ws);
// Reading, listing, creating, saving, duplicating, reordering, trashing and deleting server
// definitions are members of `Workspace` (workspace.hpp), defined in servers_store.cpp.

}  // namespace tavrel::workspace
