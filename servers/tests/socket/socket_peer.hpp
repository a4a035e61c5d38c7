#pragma once
// What the socket mocks' tests share: definitions on 127.0.0.1, the user's commands, and the
// folder of the WebSocket peers (servers/tests/peers-ws).
#include <filesystem>
#include <memory>
#include <string>

#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers::testing {

inline workspace::Server socket_server(workspace::ServerKind kind) {
    workspace::Server s;
    s.name = "sockets";
    s.kind = kind;
    s.host = "127.0.0.1";
    return s;
}

inline workspace::ReplyRule reply_rule(workspace::MatchKind match, std::string pattern, std::string reply) {
    workspace::ReplyRule r;
    r.match = match;
    r.pattern = std::move(pattern);
    r.reply = std::move(reply);
    return r;
}

inline void close_connection(ServerHandle& server, std::uint64_t conn) {
    ServerCommand cmd;
    cmd.kind = ServerCommand::Kind::close;
    cmd.conn = conn;
    server.send(std::move(cmd));
}

inline workspace::OutgoingMessage text_message(std::string text) {
    return workspace::OutgoingMessage{workspace::OutgoingText{std::move(text)}};
}

inline std::filesystem::path ws_peers_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-ws";
}

// A self-signed certificate for localhost and 127.0.0.1 in `dir` (cert.pem, key.pem).
inline bool make_certificate(const std::filesystem::path& dir) {
    const auto out =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost "
            "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
            (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' 2>/dev/null");
    return out.status == 0;
}

}  // namespace tavrel::servers::testing
