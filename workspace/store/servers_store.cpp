#include "workspace/store/servers_store.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

namespace tavrel::workspace {

Json ServerNode::to_json() const { return rec::to_value(*this); }

WsResult<std::filesystem::path> server_file_path(const Workspace& ws, std::string_view id) {
    return flat::file_path(ws, servers_folder, id);
}

std::vector<ScanEntry<Server>> scan_servers(const Workspace& ws) { return flat::scan<Server>(ws, servers_folder); }

WsResult<Server> read_server(const Workspace& ws, std::string_view id) {
    return flat::read<Server>(ws, servers_folder, id);
}

std::vector<ServerNode> list_servers(const Workspace& ws) {
    std::vector<ServerNode> out;
    for (auto& e : scan_servers(ws)) {
        ServerNode n;
        n.id = e.id;
        if (e.item) {
            const Server& s = *e.item;
            n.name = flat::display_name(s.name, e.id);
            n.kind = s.kind;
            n.host = s.host;
            n.port = s.port;
            n.tls = s.tls.enabled;
            n.seq = s.seq;
            n.auto_start = s.auto_start;
        } else {
            n.name = e.id;
            n.seq = unreadable_item_seq;
            n.error = e.item.error().message;
        }
        out.push_back(std::move(n));
    }
    return out;
}

json::ReadResult<Server> Server::from_yaml(const yaml::Document& doc) { return yaml::read_document<Server>(doc); }

WsResult<void> Server::save_yaml(const std::filesystem::path& path, const Server& server) {
    return flat::save_file(path, server, servers_folder.word);
}

WsResult<std::string> create_server(const Workspace& ws, Server server) {
    return flat::create(ws, servers_folder, std::move(server));
}

WsResult<std::string> save_server(const Workspace& ws, std::string_view id, const Server& server) {
    return flat::save(ws, servers_folder, id, server);
}

WsResult<std::string> duplicate_server(const Workspace& ws, std::string_view id) {
    auto s = read_server(ws, id);
    if (!s) return ws_error(std::move(s.error()));
    s->name += " copy";
    s->auto_start = false;
    return create_server(ws, std::move(*s));
}

WsResult<void> reorder_servers(const Workspace& ws, const std::vector<std::string>& ids) {
    return flat::reorder<Server>(ws, servers_folder, ids);
}

WsResult<void> trash_server(const Workspace& ws, std::string_view id) { return flat::trash(ws, servers_folder, id); }

WsResult<void> delete_server(const Workspace& ws, std::string_view id) {
    auto path = server_file_path(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return ws_error(WorkspaceError::from_io("Could not remove the server", errno));
    return {};
}

}  // namespace tavrel::workspace
