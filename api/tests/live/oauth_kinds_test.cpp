// OAuth 2.0 auth inherited from the workspace goes out with every kind that opens with an HTTP
// head: the HTTP send and a GraphQL query, an event stream, a WebSocket (opened, and sent as a
// run step), a Socket.IO connection and a gRPC call, each through its own rpc. Every peer
// (api/tests/live/peers/auth_peer.js) tells back the Authorization it was sent; the tokens come
// from a real token endpoint on 127.0.0.1. TCP has no place for a token and fetches none.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "api/tests/live/live_fixture.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"

namespace tavrel::api::testing::oauth_kinds {
namespace {

namespace fs = std::filesystem;

fs::path repo_root() { return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path(); }

// The value of header `name` in a list of {name, value} rows; "" when absent.
std::string header_in(const Json& rows, std::string_view name) {
    if (!rows.is_array()) return "";
    for (const auto& h : rows) {
        const auto n = h.value("name", "");
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return h.value("value", "");
    }
    return "";
}

class OAuthKinds : public LiveFixture {
protected:
    OAuthKinds() {
        const auto node = testsupport::find_program("node");
        EXPECT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
        EXPECT_TRUE(fs::exists(repo_root() / "engine/tests/peers-sio/node_modules/socket.io"))
            << "the npm ci of scripts/bootstrap installs engine/tests/peers-sio";
        peer_ = testsupport::Child({node, (repo_root() / "api/tests/live/peers/auth_peer.js").string(),
                                    std::to_string(port_), std::to_string(grpc_port_)},
                                   dir_.path / "auth-peer.out");
        EXPECT_TRUE(testsupport::wait_for_port(port_));
        EXPECT_TRUE(testsupport::wait_for_port(grpc_port_));
        set_workspace_auth(auth_server_.url("/token"), "s3cr@t");
    }

    // OAuth 2.0 client credentials at the workspace, inherited by every request below.
    void set_workspace_auth(const std::string& token_url, const std::string& secret) {
        auto current = call("workspace.current", nullptr);
        ASSERT_TRUE(current) << current.error().message;
        Json meta = (*current)["meta"];
        meta["auth"] = Json{{"type", "oauth2"},
                            {"grantType", "clientCredentials"},
                            {"tokenUrl", token_url},
                            {"clientId", "app one"},
                            {"clientSecret", secret}};
        auto saved = call("workspace.saveMeta", Json{{"meta", meta}});
        ASSERT_TRUE(saved) << saved.error().message;
    }

    Json request(std::string kind, std::string url) const {
        return Json{{"name", "Kind " + kind}, {"kind", kind}, {"url", std::move(url)}, {"auth", {{"type", "inherit"}}}};
    }
    std::string http_url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::string ws_url() const { return fmt::format("ws://127.0.0.1:{}/ws", port_); }

    // The proto files of grpc.testing copied into the workspace; the request's "grpc" options.
    Json grpc_protos() {
        const auto protos = dir_.path / "ws" / "protos" / "grpc" / "testing";
        fs::create_directories(protos);
        for (const char* f : {"test.proto", "messages.proto", "empty.proto"})
            fs::copy_file(fs::path("/usr/share/grpc-proto/grpc/testing") / f, protos / f,
                          fs::copy_options::overwrite_existing);
        return Json{{"protoFiles", {"protos/grpc/testing/test.proto"}}, {"importPaths", {"protos"}}};
    }

    // What the Socket.IO peer said it was sent: the text of its "seen" event.
    std::string socketio_seen(const std::string& conn) {
        auto got = events_->wait("socket", conn, [](const std::vector<Json>& es) {
            for (const auto& e : es)
                if (e.value("direction", "") == "received" && e.value("topic", "") == "seen") return true;
            return false;
        });
        for (const auto& e : got)
            if (e.value("direction", "") == "received" && e.value("topic", "") == "seen") return e.value("text", "");
        return "<no seen event>";
    }

    std::size_t token_requests() { return auth_server_.token_requests().size(); }

    engine::oauth2::testing::OAuthServer auth_server_;
    std::uint16_t port_ = testsupport::free_port();
    std::uint16_t grpc_port_ = testsupport::free_port();
    testsupport::Child peer_;
};

class OAuthKindsTable : public OAuthKinds {
public:
    // Each opens its kind through its own rpc and gives the Authorization its peer saw (or the failure).
    std::string seen_over_http() {
        auto r = call("http.send", Json{{"requestId", "h"}, {"request", request("http", http_url("/echo"))}});
        if (!r) return "error " + r.error().message;
        return header_in((*r)["meta"]["headers"], "X-Seen-Authorization");
    }
    std::string seen_over_graphql() {
        auto req = request("http", http_url("/graphql"));
        req["method"] = "POST";
        req["body"] = Json{{"type", "graphql"}, {"graphql", {{"query", "{ me }"}}}};
        auto r = call("http.send", Json{{"requestId", "g"}, {"request", req}});
        if (!r) return "error " + r.error().message;
        return header_in((*r)["meta"]["headers"], "X-Seen-Authorization");
    }
    std::string seen_over_sse() {
        auto r = call("sse.connect", Json{{"connId", "e1"}, {"request", request("sse", http_url("/sse"))}});
        if (!r) return "error " + r.error().message;
        EXPECT_TRUE(call("sse.close", Json{{"connId", "e1"}}));
        return header_in((*r)["meta"]["headers"], "X-Seen-Authorization");
    }
    std::string seen_over_websocket() {
        auto r = call("ws.connect", Json{{"connId", "w1"}, {"request", request("websocket", ws_url())}});
        if (!r) return "error " + r.error().message;
        EXPECT_TRUE(call("ws.close", Json{{"connId", "w1"}}));
        return header_in((*r)["meta"]["headers"], "X-Seen-Authorization");
    }
    std::string seen_over_websocket_run() {
        auto r = call("http.send", Json{{"requestId", "wr"}, {"request", request("websocket", ws_url())}});
        if (!r) return "error " + r.error().message;
        return header_in((*r)["meta"]["headers"], "X-Seen-Authorization");
    }
    std::string seen_over_socketio() {
        auto r = call("socket.connect", Json{{"connId", "s1"}, {"request", request("socketio", http_url(""))}});
        if (!r) return "error " + r.error().message;
        auto seen = socketio_seen("s1");
        EXPECT_TRUE(call("socket.close", Json{{"connId", "s1"}}));
        return seen;
    }
    std::string seen_over_grpc() {
        auto req = request("grpc", fmt::format("grpc://127.0.0.1:{}", grpc_port_));
        req["method"] = "grpc.testing.TestService/EmptyCall";
        req["body"] = Json{{"type", "json"}, {"text", "{}"}};
        req["grpc"] = grpc_protos();
        auto r = call("grpc.invoke", Json{{"requestId", "c"}, {"request", req}});
        if (!r) return "error " + r.error().message;
        return header_in((*r)["headers"], "x-seen-authorization");
    }
};

// One row per kind: how it is opened and where its peer's answer says what it was sent.
struct KindCase {
    const char* name;
    std::string (OAuthKindsTable::*seen)();
};

TEST_F(OAuthKindsTable, EveryKindCarriesTheInheritedToken) {
    constexpr KindCase cases[] = {
        {"http", &OAuthKindsTable::seen_over_http},
        {"graphql query", &OAuthKindsTable::seen_over_graphql},
        {"sse", &OAuthKindsTable::seen_over_sse},
        {"websocket", &OAuthKindsTable::seen_over_websocket},
        {"websocket as a run step", &OAuthKindsTable::seen_over_websocket_run},
        {"socketio", &OAuthKindsTable::seen_over_socketio},
        {"grpc", &OAuthKindsTable::seen_over_grpc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = (this->*c.seen)();
        EXPECT_TRUE(seen.find("Bearer client_credentials-") != std::string::npos) << seen;
    }
    // The first kind fetched the token; every other one reused the stored token.
    EXPECT_EQ(token_requests(), 1u);
    // The token exchange is listed in the request console under its own origin.
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    EXPECT_NE(console->dump().find("\"OAuth 2.0 token\""), std::string::npos) << console->dump().substr(0, 3000);
    EXPECT_EQ(console->dump().find("s3cr@t"), std::string::npos);
}

// The edges of the step, on the connection opens that lacked it: an explicit Authorization
// header wins and fetches nothing; a refused token ends the open before the peer is reached; a
// TCP connection fetches no token even when the token endpoint is down.
TEST_F(OAuthKinds, AnOwnHeaderWinsARefusalStopsTheOpenAndTcpFetchesNothing) {
    auto own = request("websocket", ws_url());
    own["headers"] = Json::array({{{"key", "Authorization"}, {"value", "Bearer mine"}}});
    auto mine = call("ws.connect", Json{{"connId", "w1"}, {"request", own}});
    ASSERT_TRUE(mine) << mine.error().message;
    EXPECT_EQ(header_in((*mine)["meta"]["headers"], "X-Seen-Authorization"), "Bearer mine");
    ASSERT_TRUE(call("ws.close", Json{{"connId", "w1"}}));
    EXPECT_EQ(token_requests(), 0u);

    set_workspace_auth(auth_server_.url("/token"), "wrong-secret");
    struct Refused {
        const char* method;
        Json params;
    };
    const Refused refused[] = {
        {"ws.connect", Json{{"connId", "w2"}, {"request", request("websocket", ws_url())}}},
        {"sse.connect", Json{{"connId", "e2"}, {"request", request("sse", http_url("/sse"))}}},
        {"socket.connect", Json{{"connId", "s2"}, {"request", request("socketio", http_url(""))}}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.method);
        auto out = call(r.method, r.params);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, ErrorCode::auth) << out.error().message;
        EXPECT_EQ(out.error().message.find("wrong-secret"), std::string::npos) << out.error().message;
    }

    // Nothing listens on the token URL: a WebSocket cannot get its token, while a TCP connection
    // to the same peer, which has no place for one, opens all the same.
    set_workspace_auth(fmt::format("http://127.0.0.1:{}/token", testsupport::free_port()), "s3cr@t");
    auto ws = call("ws.connect", Json{{"connId", "w3"}, {"request", request("websocket", ws_url())}});
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().code, ErrorCode::network) << ws.error().message;
    auto tcp =
        call("socket.connect", Json{{"connId", "t1"}, {"request", request("tcp", fmt::format("127.0.0.1:{}", port_))}});
    ASSERT_TRUE(tcp) << tcp.error().message;
    ASSERT_TRUE(call("socket.close", Json{{"connId", "t1"}}));
}

}  // namespace
}  // namespace tavrel::api::testing::oauth_kinds
