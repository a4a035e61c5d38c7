#include "workspace/store/servers_store.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <unistd.h>

#include "workspace/store/item_files.hpp"

namespace tavrel::workspace {

Json ServerNode::to_json() const { return rec::to_value(*this); }

WsResult<std::filesystem::path> server_file_path(const Workspace& ws, std::string_view id) {
    return flat::file_path(ws, servers_folder, id);
}

std::vector<ScanEntry<Server>> scan_servers(const Workspace& ws) {
    return flat::scan(ws, servers_folder, read_server_file);
}

WsResult<Server> Workspace::read_server(std::string_view id) const {
    return flat::read(*this, servers_folder, id, read_server_file);
}

std::vector<ServerNode> Workspace::list_servers() const {
    std::vector<ServerNode> out;
    for (auto& e : scan_servers(*this)) {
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

WsResult<Server> read_server_file(const std::filesystem::path& path) { return read_item_file<Server>(path); }

WsResult<void> Server::save_yaml(const std::filesystem::path& path, const Server& server) {
    return flat::save_file(path, server, servers_folder.word);
}

WsResult<std::string> Workspace::create_server(Server server) const {
    return flat::create(*this, servers_folder, read_server_file, std::move(server));
}

WsResult<std::string> Workspace::save_server(std::string_view id, const Server& server) const {
    return flat::save(*this, servers_folder, id, server);
}

WsResult<std::string> Workspace::duplicate_server(std::string_view id) const {
    auto s = read_server(id);
    if (!s) return ws_error(std::move(s.error()));
    s->name += " copy";
    s->auto_start = false;
    return create_server(std::move(*s));
}

WsResult<void> Workspace::reorder_servers(const std::vector<std::string>& ids) const {
    return flat::reorder(*this, servers_folder, read_server_file, ids);
}

WsResult<void> Workspace::trash_server(std::string_view id) const { return flat::trash(*this, servers_folder, id); }

WsResult<void> Workspace::delete_server(std::string_view id) const {
    auto path = server_file_path(*this, id);
    if (!path) return ws_error(std::move(path.error()));
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return ws_error(WorkspaceError::from_io("Could not remove the server", errno));
    return {};
}

}  // namespace tavrel::workspace
