// The bridge against real peers: a Beast client on 127.0.0.1, the real application core over a
// temporary data folder and a real workspace folder.
#include "api/testbridge/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "api/api.hpp"
#include "api/event_batcher.hpp"
#include "api/testbridge/event_hub.hpp"
#include "core/runtime/runtime.hpp"

namespace tavrel::api::testbridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Reply {
    unsigned status = 0;
    std::string body, set_cookie, content_type, policy;
};

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = std::filesystem::temp_directory_path() / ("tavrel-bridge-test-" + new_token().substr(0, 12));
        std::filesystem::create_directories(base_ / "site");
        std::filesystem::create_directories(base_ / "data");
        std::ofstream(base_ / "site" / "index.html") << "<!doctype html><div id=\"root\"></div>";
        hub_ = std::make_shared<EventHub>();
        ApiOptions options;
        options.secrets_key = workspace::file_key_source(base_ / "data" / "secrets.key");
        api_ = Api::create(base_ / "data", EventBatcher::start(hub_), std::move(options));
        auto server = Server::start(runtime_.io(), api_, hub_, {base_ / "site", 0});
        ASSERT_TRUE(server) << server.error();
        server_ = std::move(*server);
        host_ = "127.0.0.1:" + std::to_string(server_->port());
        cookie_ = "tv-bridge=" + server_->gate().token();
    }
    void TearDown() override {
        server_.reset();
        std::filesystem::remove_all(base_);
    }

    Reply send(http::verb verb, std::string target, std::vector<std::pair<std::string, std::string>> headers,
               std::string body = "") {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()));
        http::request<http::string_body> req{verb, target, 11};
        req.set(http::field::host, host_);
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        return {res.result_int(), res.body(), std::string(res[http::field::set_cookie]),
                std::string(res[http::field::content_type]), std::string(res["content-security-policy"])};
    }

    // A call the way the page makes it; answers the parsed {"result"} or {"error"}.
    Json call(std::string method, Json params) {
        Json body = {{"method", std::move(method)}, {"params", std::move(params)}};
        auto r = send(http::verb::post, "/bridge/rpc",
                      {{"cookie", cookie_},
                       {"origin", "http://" + host_},
                       {"x-tavrel-bridge", "1"},
                       {"content-type", "application/json"}},
                      body.dump());
        EXPECT_EQ(r.status, 200u) << r.body;
        return Json::parse(r.body, nullptr, false);
    }

    std::filesystem::path base_;
    core::Runtime runtime_{2, 2};
    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<Api> api_;
    std::unique_ptr<Server> server_;
    std::string host_, cookie_;
};

TEST_F(BridgeTest, HandsTheTokenOnceAndServesThePageWithItsPolicy) {
    const auto entry = send(http::verb::get, "/?token=" + server_->gate().token(), {});
    EXPECT_EQ(entry.status, 302u);
    EXPECT_EQ(entry.set_cookie, server_->gate().token_cookie());

    const auto page = send(http::verb::get, "/", {{"cookie", cookie_}});
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("id=\"root\""), std::string::npos);
    EXPECT_NE(page.policy.find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(send(http::verb::get, "/missing.js", {{"cookie", cookie_}}).status, 404u);
}

TEST_F(BridgeTest, RefusesWhatTheGateRefusesWith403) {
    const std::string origin = "http://" + host_;
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"the page without the token", "/", {}},
        {"a wrong token", "/?token=nope", {}},
        {"a call without the cookie", "/bridge/rpc", {{"origin", origin}, {"x-tavrel-bridge", "1"}}},
        {"a call from another origin",
         "/bridge/rpc",
         {{"cookie", cookie_}, {"origin", "http://evil.test"}, {"x-tavrel-bridge", "1"}}},
        {"a call under another host",
         "/bridge/rpc",
         {{"cookie", cookie_}, {"origin", origin}, {"x-tavrel-bridge", "1"}, {"host", "evil.test"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(send(http::verb::post, c.target, c.headers, "{\"method\":\"workspace.current\"}").status, 403u);
        EXPECT_EQ(send(http::verb::get, c.target, c.headers).status, 403u);
    }
    EXPECT_EQ(send(http::verb::post, "/bridge/rpc", {{"cookie", cookie_}, {"origin", origin}, {"x-tavrel-bridge", "1"}},
                   "not json")
                  .status,
              400u);
}

TEST_F(BridgeTest, CallsReachTheCoreAndItsErrorsComeBackAsRecords) {
    const auto folder = (base_ / "ws").string();
    auto refused = call("workspace.open", {{"path", folder}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "notAWorkspace");
    EXPECT_TRUE(refused["error"]["networkKind"].is_null());

    auto created = call("workspace.create", {{"path", folder}, {"name", "Demo"}});
    ASSERT_TRUE(created.contains("result")) << created.dump();
    EXPECT_EQ(created["result"]["meta"]["name"], "Demo");
    auto made = call("request.create",
                     {{"parent", ""}, {"request", {{"name", "Ping"}, {"method", "GET"}, {"url", "http://x/"}}}});
    ASSERT_TRUE(made.contains("result")) << made.dump();
    auto tree = call("workspace.tree", Json::object());
    ASSERT_EQ(tree["result"].size(), 1u) << tree.dump();
    EXPECT_EQ(tree["result"][0]["name"], "Ping");
    auto read = call("request.read", {{"path", tree["result"][0]["path"]}});
    EXPECT_EQ(read["result"]["url"], "http://x/") << read.dump();

    EXPECT_EQ(call("no.such", Json::object())["error"]["message"], "Unknown method 'no.such'");
}

TEST_F(BridgeTest, TheStartUpMethodsComeFromTheCore) {
    auto info = call("app.info", Json::object());
    ASSERT_TRUE(info.contains("result")) << info.dump();
    EXPECT_EQ(info["result"]["dataDir"], (base_ / "data").string());
    EXPECT_FALSE(info["result"]["dynamicVariables"].empty());
    auto settings = call("settings.get", Json::object());
    ASSERT_TRUE(settings.contains("result")) << settings.dump();
    EXPECT_TRUE(settings["result"].is_object());
}

TEST_F(BridgeTest, EmittedEventsReachTheSocketInOrder) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()));
    const std::string origin = "http://" + host_;
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(http::field::origin, origin);
        req.set(http::field::cookie, cookie_);
    }));
    ws.handshake(host_, "/bridge/events");
    for (int i = 0; i < 200 && hub_->listeners() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(hub_->listeners(), 1u);

    // Several events, each its own message, arrive in the order they were emitted.
    std::vector<std::string> types;
    for (const char* type : {"variablesChanged", "workspaceChanged", "settingsChanged"}) {
        auto emitted = call(std::string(kEmitMethod), {{"event", {{"type", type}}}});
        EXPECT_TRUE(emitted.contains("result")) << emitted.dump();
    }
    beast::flat_buffer buffer;
    while (types.size() < 3) {
        beast::error_code ec;
        buffer.clear();
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
        io.restart();
        io.run_for(std::chrono::seconds(10));
        ASSERT_FALSE(ec) << ec.message();
        const auto event = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        ASSERT_TRUE(event.is_object()) << beast::buffers_to_string(buffer.data());
        if (event["type"] == "batch") {
            for (const auto& e : event["events"]) types.push_back(e["type"].get<std::string>());
        } else {
            types.push_back(event["type"].get<std::string>());
        }
    }
    EXPECT_EQ(types, (std::vector<std::string>{"variablesChanged", "workspaceChanged", "settingsChanged"}));
}

TEST_F(BridgeTest, TheEventSocketRefusesAnotherOrigin) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
        req.set(http::field::origin, "http://evil.test");
        req.set(http::field::cookie, cookie_);
    }));
    websocket::response_type res;
    beast::error_code ec;
    ws.handshake(res, host_, "/bridge/events", ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(res.result_int(), 403u);
}

}  // namespace
}  // namespace tavrel::api::testbridge
