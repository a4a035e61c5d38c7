// The "grpc.*" methods through the rpc entry, against grpc.testing's TestService served by
// grpc-js (engine/tests/peers-grpc) on 127.0.0.1: schemas from reflection and from .proto files
// in the workspace (kept between calls while the files stay as they were), a unary call, a call
// cancelled by its request id (against raw_h2.js, a server that never answers), a live call
// driven by its session id, and gRPC requests sent as a run sends them ("http.send").
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "api/grpc/grpc_domain.hpp"
#include "api/live/registry.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "core/tests/wait_until.hpp"
#include "engine/grpc/call.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

fs::path peers_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-grpc";
}

struct GrpcDomain : SendFixture {
    std::uint16_t port = 0;
    std::unique_ptr<testsupport::ShellLines> peer;
    // The peer says "listening on <port>" once bound. A peer that exits first lost its port to
    // another test between free_port() and its bind: it is started again on another port.
    GrpcDomain() {
        const auto node = testsupport::find_program("node");
        for (int attempt = 0; attempt < 3 && !peer; ++attempt) {
            port = testsupport::free_port();
            auto started = std::make_unique<testsupport::ShellLines>(
                fmt::format("exec '{}' '{}' {} 2>&1", node, (peers_dir() / "test_service.js").string(), port));
            while (auto line = started->next_line(std::chrono::seconds(120)))
                if (line->starts_with("listening on")) {
                    peer = std::move(started);
                    break;
                }
        }
        EXPECT_TRUE(peer) << "grpc-js did not start (the npm ci of scripts/bootstrap installs engine/tests/peers-grpc)";
    }
    // grpc.testing's files copied into the workspace; the request's "grpc" options naming them.
    Json copy_protos() {
        const auto protos = dir_ / "ws" / "protos" / "grpc" / "testing";
        fs::create_directories(protos);
        for (const char* f : {"test.proto", "messages.proto", "empty.proto"})
            fs::copy_file(fs::path("/usr/share/grpc-proto/grpc/testing") / f, protos / f,
                          fs::copy_options::overwrite_existing);
        return Json{{"protoFiles", {"protos/grpc/testing/test.proto"}}, {"importPaths", {"protos"}}};
    }
    Json request(std::string method, std::string body = "", Json grpc = Json::object()) {
        Json r{{"name", "G"},
               {"kind", "grpc"},
               {"url", fmt::format("grpc://127.0.0.1:{}", port)},
               {"method", "grpc.testing.TestService/" + method},
               {"body", Json{{"type", "json"}, {"text", std::move(body)}}}};
        if (!grpc.empty()) r["grpc"] = std::move(grpc);
        return r;
    }
    std::vector<Json> items(const std::string& session, std::string_view until = "end") {
        auto inner = [session](const std::vector<Json>& all) {
            std::vector<Json> out;
            for (const auto& e : all)
                if (e.value("type", "") == "grpc" && e["sessionId"] == session) out.push_back(e["event"]);
            return out;
        };
        return inner(events_->wait_for([&](const std::vector<Json>& all) {
            for (const auto& e : inner(all))
                if (e["type"] == until) return true;
            return false;
        }));
    }
};

TEST_F(GrpcDomain, DescribesFromReflectionAndFromProtoFilesInTheWorkspace) {
    auto reflected = call("grpc.describe", Json{{"request", request("EmptyCall")}});
    ASSERT_TRUE(reflected) << reflected.error().message;
    EXPECT_EQ((*reflected)["source"], "reflection v1");
    ASSERT_FALSE((*reflected)["services"].empty());
    EXPECT_EQ((*reflected)["services"][0]["name"], "grpc.testing.TestService");

    // The same files, copied into the workspace.
    auto compiled = call("grpc.describe", Json{{"request", request("EmptyCall", "", copy_protos())}});
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ((*compiled)["source"], "proto files");
    ASSERT_EQ((*compiled)["services"].size(), 6u);  // every service test.proto declares
    EXPECT_EQ((*compiled)["services"][0]["name"], "grpc.testing.TestService");
    const auto& method = (*compiled)["services"][0]["methods"][1];
    EXPECT_EQ(method["path"], "grpc.testing.TestService/UnaryCall");
    EXPECT_EQ(method["inputType"], "grpc.testing.SimpleRequest");
    EXPECT_EQ(method, (*reflected)["services"][0]["methods"][1]);

    // No server to ask.
    auto no_url = request("EmptyCall");
    no_url["url"] = "  ";
    auto nowhere = call("grpc.describe", Json{{"request", no_url}});
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(std::string(nowhere.error().code_name()) + ": " + nowhere.error().message,
              "invalidInput: Enter the server URL to load its services");

    // Listed paths: each is read first (a missing one or one of the wrong kind is named), then one
    // that lies outside the workspace once links are followed is refused; paths show as joined.
    const auto ws = (dir_ / "ws").string();
    fs::create_symlink("/usr/share/grpc-proto/grpc/testing/test.proto", dir_ / "ws" / "protos" / "link.proto");
    struct Bad {
        Json grpc;
        std::string error;
    };
    const Bad bad[] = {
        {Json{{"protoFiles", {"/usr/share/grpc-proto/grpc/testing/test.proto"}}},
         "invalidInput: Proto file '/usr/share/grpc-proto/grpc/testing/test.proto' is outside the workspace folder. "
         "Move it "
         "into the workspace, or allow files outside the workspace in Settings \u2192 Data & privacy."},
        {Json{{"protoFiles", {"../nowhere/x.proto"}}},
         "io: Proto file '" + ws + "/../nowhere/x.proto' can't be read: No such file or directory"},
        {Json{{"protoFiles", {"protos/link.proto"}}},
         "invalidInput: Proto file '" + ws +
             "/protos/link.proto' is outside the workspace folder. Move it into the workspace, or allow files "
             "outside the workspace in Settings \u2192 Data & privacy."},
        {Json{{"protoFiles", {" protos/missing.proto "}}},
         "io: Proto file '" + ws + "/protos/missing.proto' can't be read: No such file or directory"},
        {Json{{"protoFiles", {"protos"}}}, "invalidInput: Proto file '" + ws + "/protos' is not a file"},
        {Json{{"protoFiles", {"protos/grpc/testing/test.proto"}}, {"importPaths", {"protos/grpc/testing/test.proto"}}},
         "invalidInput: Import folder '" + ws + "/protos/grpc/testing/test.proto' is not a folder"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.grpc.dump());
        auto r = call("grpc.describe", Json{{"request", request("EmptyCall", "", b.grpc)}});
        ASSERT_FALSE(r);
        EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message, b.error);
    }
}

// A file the compile reads through a link that leaves the workspace is refused, unless files
// outside the workspace are allowed.
TEST_F(GrpcDomain, ImportedFilesOutsideTheWorkspaceAreRefused) {
    const auto grpc = copy_protos();
    const auto linked = dir_ / "ws" / "protos" / "grpc" / "testing" / "messages.proto";
    fs::remove(linked);
    fs::create_symlink("/usr/share/grpc-proto/grpc/testing/messages.proto", linked);
    auto refused = call("grpc.describe", Json{{"request", request("EmptyCall", "", grpc)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::string(refused.error().code_name()) + ": " + refused.error().message,
              "invalidInput: Imported file '" + linked.string() +
                  "' is outside the workspace folder. Move it into the workspace, or allow files outside the "
                  "workspace in Settings \u2192 Data & privacy.");
    auto settings = api_->settings_snapshot();
    settings.files_outside_workspace = true;
    api_->set_settings(std::move(settings));
    auto allowed = call("grpc.describe", Json{{"request", request("EmptyCall", "", grpc)}});
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_EQ((*allowed)["source"], "proto files");
}

class AllowEveryHost final : public engine::http::HostApproval {
public:
    bool allows_host(std::string_view) const override { return true; }
};

// With files outside the workspace allowed, the user's describe and call read an import that
// lies outside it; an agent's are refused it, reflection aside.
TEST_F(GrpcDomain, AnAgentReadsProtoFilesOnlyInsideTheWorkspace) {
    const auto grpc = copy_protos();
    const auto linked = dir_ / "ws" / "protos" / "grpc" / "testing" / "messages.proto";
    fs::remove(linked);
    fs::create_symlink("/usr/share/grpc-proto/grpc/testing/messages.proto", linked);
    auto settings = api_->settings_snapshot();
    settings.files_outside_workspace = true;
    api_->set_settings(std::move(settings));
    const auto refusal = "invalidInput: Imported file '" + linked.string() +
                         "' is outside the workspace folder. Move it into the workspace, or allow files outside the "
                         "workspace in Settings \u2192 Data & privacy.";
    for (const char* method : {"grpc.describe", "grpc.invoke"}) {
        SCOPED_TRACE(method);
        const Json params{{"requestId", "r1"}, {"request", request("EmptyCall", "{}", grpc)}};
        auto users = call(method, params);
        EXPECT_TRUE(users) << users.error().message;
        auto agents = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                            grpc::agent_grpc(api_, method, params, std::make_shared<AllowEveryHost>()),
                                            boost::asio::use_future)
                          .get();
        ASSERT_FALSE(agents);
        EXPECT_EQ(std::string(agents.error().code_name()) + ": " + agents.error().message, refusal);
    }
}

TEST_F(GrpcDomain, InvokeAnswersStatusMessagesAndMetadata) {
    auto ok =
        call("grpc.invoke", Json{{"requestId", "r1"}, {"request", request("UnaryCall", R"({"responseSize": 2})")}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["status"]["name"], "OK");
    EXPECT_EQ((*ok)["status"]["details"], nullptr);
    EXPECT_EQ((*ok)["status"]["local"], false);
    ASSERT_EQ((*ok)["messages"].size(), 1u);
    EXPECT_EQ((*ok)["messages"][0]["direction"], "received");
    EXPECT_NE((*ok)["messages"][0]["json"].get<std::string>().find("\"YWE=\""), std::string::npos);
    EXPECT_EQ((*ok)["requestHeaders"][0], (Json{{"name", "content-type"}, {"value", "application/grpc"}}));

    auto gone = call("grpc.invoke",
                     Json{{"requestId", "r2"},
                          {"request", request("UnaryCall", R"({"responseStatus": {"code": 5, "message": "gone"}})")}});
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ((*gone)["status"]["name"], "NOT_FOUND");
    EXPECT_EQ((*gone)["status"]["message"], "gone");

    struct Bad {
        const char* method;
        const char* body;
        const char* error;
    };
    const Bad bad[] = {
        {"Nope", "", "network: Service 'grpc.testing.TestService' has no method 'Nope'"},
        {"UnaryCall", R"({"nope": 1})", "network: The message is not a valid grpc.testing.SimpleRequest: "},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.method);
        auto r = call("grpc.invoke", Json{{"requestId", "r3"}, {"request", request(b.method, b.body)}});
        ASSERT_FALSE(r);
        EXPECT_EQ((std::string(r.error().code_name()) + ": " + r.error().message).rfind(b.error, 0), 0u)
            << r.error().message;
    }
}

TEST_F(GrpcDomain, CompiledSchemasAreKeptUntilTheirFilesChangeAndAMissReloadsOnce) {
    const auto grpc = copy_protos();
    const auto file = dir_ / "ws" / "protos" / "grpc" / "testing" / "test.proto";
    auto method_names = [&] {
        auto r = call("grpc.describe", Json{{"request", request("EmptyCall", "", grpc)}});
        EXPECT_TRUE(r) << r.error().message;
        std::vector<std::string> names;
        if (r)
            for (const auto& m : (*r)["services"][0]["methods"]) names.push_back(m["name"]);
        return names;
    };
    ASSERT_EQ(method_names()[1], "UnaryCall");

    // The same size and modification time: the compiled schema is answered, the edit unseen.
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    auto edited = text.str();
    const auto at = edited.find("rpc UnaryCall(");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 14, "rpc UnaryCalm(");
    const auto modified = fs::last_write_time(file);
    std::ofstream(file, std::ios::trunc) << edited;
    fs::last_write_time(file, modified);
    EXPECT_EQ(method_names()[1], "UnaryCall");

    // A method the kept schema lacks: it is compiled again and the call goes out (the server has
    // no such method).
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", request("UnaryCalm", "{}", grpc)}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["status"]["name"], "UNIMPLEMENTED");
    EXPECT_EQ(method_names()[1], "UnaryCalm");

    // A file whose size changed is compiled again, whatever its modification time says.
    edited.replace(at, 14, "rpc UnaryCall(");
    std::ofstream(file, std::ios::trunc) << edited << "// grown\n";
    fs::last_write_time(file, modified);
    EXPECT_EQ(method_names()[1], "UnaryCall");
}

TEST_F(GrpcDomain, InvokeCancelledByItsRequestIdAnswersCancelledAndLeavesNoHistory) {
    const auto silent_port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("node"), (peers_dir() / "raw_h2.js").string(),
                               std::to_string(silent_port), "silent"});
    ASSERT_TRUE(testsupport::wait_for_port(silent_port));
    auto req = request("EmptyCall", "", copy_protos());
    req["url"] = fmt::format("grpc://127.0.0.1:{}", silent_port);
    auto& running = *api_->send_state().sends;

    auto first = start("grpc.invoke", Json{{"requestId", "same"}, {"request", req}});
    ASSERT_TRUE(core::tests::wait_until([&] { return running.size() >= 1; })) << "the first invoke never started";
    // A second invoke under the same id cancels the first and keeps its own registration.
    auto second = start("grpc.invoke", Json{{"requestId", "same"}, {"request", req}});
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().to_json().dump(),
              R"({"code":"network","message":"Request cancelled","networkKind":"cancelled"})");
    EXPECT_EQ(running.size(), 1u);
    ASSERT_TRUE(call("http.cancel", Json{{"requestId", "same"}}));
    auto r2 = second.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message, "Request cancelled");
    EXPECT_EQ(running.size(), 0u);
    EXPECT_EQ(history().size(), 0u);
    // Nor a console line: a cancelled call is no outcome to show (a replaced one would fill the
    // console with failures).
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_EQ(console->size(), 0u) << console->dump();

    // A call that ends is recorded with the size of both messages.
    auto ok =
        call("grpc.invoke", Json{{"requestId", "r"}, {"request", request("UnaryCall", R"({"responseSize": 2})")}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["remoteAddr"], fmt::format("127.0.0.1:{}", port));
    EXPECT_EQ((*ok)["tls"], nullptr);
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], 200);
    // The call that ended has its console line, with its status.
    console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 1u) << console->dump();
    EXPECT_EQ((*console)[0]["item"]["protocol"], "gRPC");
    EXPECT_EQ((*console)[0]["item"]["status"], 200);
    // Both ways: the request's two bytes (responseSize 2) and the answer as received.
    ASSERT_EQ((*ok)["messages"].size(), 1u);
    EXPECT_EQ(rows[0]["size"], 2 + (*ok)["messages"][0]["size"].get<int>());
}

TEST_F(GrpcDomain, AStartStillOpeningIsCancelledBySessionOrRequestId) {
    // Reflection from a server that never answers keeps the start opening until it is cancelled.
    const auto silent_port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("node"), (peers_dir() / "raw_h2.js").string(),
                               std::to_string(silent_port), "silent"});
    ASSERT_TRUE(testsupport::wait_for_port(silent_port));
    auto req = request("FullDuplexCall");
    req["url"] = fmt::format("grpc://127.0.0.1:{}", silent_port);
    auto& running = *api_->send_state().sends;
    struct Case {
        Json start;
        const char* cancel;
        Json cancel_params;
    };
    const Case cases[] = {
        {Json{{"sessionId", "s1"}, {"request", req}}, "grpc.cancel", Json{{"sessionId", "s1"}}},
        {Json{{"sessionId", "s2"}, {"requestId", "r2"}, {"request", req}}, "http.cancel", Json{{"requestId", "r2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancel);
        auto started = start("grpc.start", c.start);
        ASSERT_TRUE(core::tests::wait_until([&] { return running.size() >= 1; })) << "the start never began";
        ASSERT_TRUE(call(c.cancel, c.cancel_params));
        auto r = started.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message, "network: Request cancelled");
        EXPECT_EQ(running.size(), 0u);
        auto late = call("grpc.send", Json{{"sessionId", c.start["sessionId"]}, {"message", "{}"}});
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().message, "The call is not open");
    }
}

// A cancel that comes once the call is open, before the start has stored it, finds the call kept:
// the start answers it open and the cancel ends it as it ends any open call. The start's console
// entry is written in that window, so its event brings the cancel in.
TEST_F(GrpcDomain, ACancelBetweenOpeningAndStoringEndsTheKeptCall) {
    struct Case {
        const char* session;
        const char* request_id;  // none: registered under the session
        const char* cancel;
        Json cancel_params;
    };
    const Case cases[] = {
        {"s7", nullptr, "grpc.cancel", Json{{"sessionId", "s7"}}},
        {"s8", "r8", "http.cancel", Json{{"requestId", "r8"}}},
    };
    struct Window {
        std::atomic<const Case*> pending{nullptr};
        std::atomic<int> cancelled{-1};  // whether the cancel answered in time
    };
    auto window = std::make_shared<Window>();  // the hook may outlive the test's body
    events_->on_emit([this, window](const Json& e) {
        if (e.value("type", "") != "console" || e.dump().find("Stream opened") == std::string::npos) return;
        const Case* c = window->pending.exchange(nullptr);
        if (!c) return;
        auto done = start(c->cancel, c->cancel_params);
        window->cancelled =
            done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get().has_value();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cancel);
        window->cancelled = -1;
        window->pending = &c;
        Json params{{"sessionId", c.session}, {"request", request("FullDuplexCall")}};
        if (c.request_id) params["requestId"] = c.request_id;
        auto started = call("grpc.start", params);
        ASSERT_EQ(window->pending.load(), nullptr) << "the start wrote no console entry";
        EXPECT_EQ(window->cancelled, 1);
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ((*started)["method"]["clientStreaming"], true);
        const auto got = items(c.session);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back()["type"], "end");
        EXPECT_EQ(got.back()["status"]["name"], "CANCELLED");
        EXPECT_EQ(got.back()["status"]["local"], true);
        // The reader closes the session after the end.
        EXPECT_TRUE(core::tests::wait_until([&] { return grpc::live_call(*api_, c.session) == nullptr; }));
        EXPECT_TRUE(core::tests::wait_until([&] { return api_->send_state().sends->size() == 0; }));
    }
}

TEST_F(GrpcDomain, InvokesLandInTheConsoleAndTheHistoryWithoutTheirPassword) {
    auto req = request("UnaryCall", R"({"responseStatus": {"code": 14, "message": "down"}})");
    req["url"] = fmt::format("grpc://user:hunter2@127.0.0.1:{}", port);
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", req}});
    ASSERT_TRUE(r) << r.error().message;
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    ASSERT_FALSE(console->empty());
    const auto entry = console->back().dump();
    EXPECT_NE(entry.find("\"gRPC\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("503"), std::string::npos) << entry;
    EXPECT_NE(entry.find("UNAVAILABLE: down"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("hunter2"), std::string::npos) << entry;
    auto history = call("history.list", Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    // The row's URL is the one called, its password masked; the saved request stays as written.
    EXPECT_EQ((*history)[0]["url"], fmt::format("grpc://user:****@127.0.0.1:{}", port));
    EXPECT_EQ((*history)[0]["error"], "UNAVAILABLE: down");
    EXPECT_EQ((*history)[0]["status"], nullptr);
}

// A call that fails once its request was prepared (here: no such method) is recorded under the
// URL as given, its references unrendered and no password; its console entry is cut like any.
TEST_F(GrpcDomain, AFailedInvokeIsRecordedUnderTheUrlAsGiven) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "port"}, {"value", std::to_string(port)}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    auto req = request("NoSuchCall");
    req["url"] = "grpc://user:hunter2@127.0.0.1:{{port}}";
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", req}});
    ASSERT_FALSE(r);
    auto history = call("history.list", Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["url"], "grpc://user:****@127.0.0.1:{{port}}");
    EXPECT_EQ((*history)[0]["error"], r.error().message);
}

// The history row's URL puts each secret value back as its reference: the value as resolved and
// its form-urlencoded form, from 3 bytes on; a 2-byte secret and a value that is not secret stay.
TEST_F(GrpcDomain, InvokesKeepTheirSecretValuesOutOfTheHistoryUrl) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    auto variable = [](std::string key, std::string value, bool secret) {
        return Json{{"key", std::move(key)}, {"value", std::move(value)}, {"enabled", true}, {"secret", secret}};
    };
    meta["variables"] = Json::array({variable("two", "Q7", true), variable("three", "Z9k", true),
                                     variable("spaced", "p w@x", true), variable("plain", "R4nd0m", false)});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    // The .proto files give the schema (reflection would go to the URL's path); the call then
    // ends with the server's status, a finished call recorded under the URL it went to.
    auto req = request("UnaryCall", "", copy_protos());
    req["url"] = fmt::format("grpc://127.0.0.1:{}/{{{{two}}}}/{{{{three}}}}/{{{{plain}}}}/p+w%40x", port);
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", req}});
    ASSERT_TRUE(r) << r.error().message;
    auto history = call("history.list", Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ((*history)[0]["url"], fmt::format("grpc://127.0.0.1:{}/Q7/{{{{three}}}}/R4nd0m/{{{{spaced}}}}", port));
}

// The console entry of an invoke: a stream's received messages as a JSON array, "grpc-status"
// once after the metadata, the peer's address; a unary answer as it came. A request run's send
// reads the same exchange, with "HTTP/2 (gRPC)" as its version.
TEST_F(GrpcDomain, InvokesShowTheirExchangeInTheConsoleDetails) {
    auto last_details = [&] {
        auto console = call("console.list", nullptr);
        EXPECT_TRUE(console && !console->empty());
        auto d = call("console.details", Json{{"id", console->back()["id"]}});
        EXPECT_TRUE(d);
        return d ? *d : Json();
    };
    auto r = call("grpc.invoke",
                  Json{{"requestId", "c1"},
                       {"request", request("StreamingOutputCall",
                                           R"({"responseParameters": [{"size": 1}, {"size": 2}, {"size": 3}]})")}});
    ASSERT_TRUE(r) << r.error().message;
    Json d = last_details();
    const auto& response = d["response"];
    ASSERT_TRUE(response.is_object()) << d.dump();
    EXPECT_EQ(response["httpVersion"], "HTTP/2 (gRPC)");
    const auto body = Json::parse(response["body"]["text"].get<std::string>());
    ASSERT_EQ(body.size(), 3u) << body.dump();
    EXPECT_EQ(body[0]["payload"]["body"], "YQ==");
    EXPECT_EQ(body[2]["payload"]["body"], "YWFh");
    int status_headers = 0;
    for (const auto& h : response["headers"])
        if (h["name"] == "grpc-status") ++status_headers;
    EXPECT_EQ(status_headers, 1) << response["headers"].dump();
    EXPECT_EQ(d["remoteAddr"], fmt::format("127.0.0.1:{}", port));
    // The request's size is the encoded message sent (three 4-byte response parameters), not its JSON text.
    EXPECT_EQ(d["requestBody"]["size"], 12) << d["requestBody"].dump();

    // The entry's timing is the call's own.
    ASSERT_TRUE(d["timing"].is_object()) << d.dump();
    EXPECT_EQ(d["timing"], (*r)["timing"]) << d.dump();

    r = call("grpc.invoke", Json{{"requestId", "c2"}, {"request", request("UnaryCall", R"({"responseSize": 2})")}});
    ASSERT_TRUE(r) << r.error().message;
    d = last_details();
    ASSERT_TRUE(d["timing"].is_object()) << d.dump();
    EXPECT_EQ(d["timing"]["totalMs"], (*r)["timing"]["totalMs"]) << d.dump();
    EXPECT_EQ(d["timing"], (*r)["timing"]) << d.dump();
    EXPECT_EQ(Json::parse(d["response"]["body"]["text"].get<std::string>())["payload"]["body"], "YWE=");
    EXPECT_EQ(d["requestBody"]["size"], 2) << d["requestBody"].dump();

    auto sent = call("http.send",
                     send_params(request("StreamingOutputCall", R"({"responseParameters": [{"size": 1}]})"), "c3"));
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ((*sent)["meta"]["httpVersion"], "HTTP/2 (gRPC)") << (*sent)["meta"].dump();
    // The request message went out and one came back: the log holds two entries, so an array.
    EXPECT_EQ(Json::parse((*sent)["body"]["text"].get<std::string>()).size(), 1u);
}

TEST_F(GrpcDomain, LiveCallsReportEveryItemAsGrpcEvents) {
    // Whether the session still held its call when its end was reported.
    std::atomic<int> open_at_end{-1};
    events_->on_emit([&](const Json& e) {
        if (e.value("type", "") == "grpc" && e["event"]["type"] == "end")
            open_at_end = grpc::live_call(*api_, e["sessionId"].get<std::string>()) != nullptr;
    });
    auto started = call("grpc.start", Json{{"sessionId", "s1"}, {"request", request("FullDuplexCall")}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["method"]["clientStreaming"], true);
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "s1"}, {"message", R"({"responseParameters": [{"size": 1}]})"}}));
    auto got = items("s1", "message");
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "s1"}}));
    got = items("s1");
    std::vector<std::string> kinds;
    for (const auto& e : got)
        kinds.push_back(e["type"].get<std::string>() +
                        (e["type"] == "message" ? ":" + e["message"]["direction"].get<std::string>() : ""));
    EXPECT_EQ(kinds, (std::vector<std::string>{"message:sent", "headers", "message:received", "end"}));
    EXPECT_EQ(got.back()["status"]["name"], "OK");
    EXPECT_EQ(open_at_end, 1) << "the session was gone before its end was reported";

    // After the end the reader closes the session, its in-flight registration last.
    ASSERT_TRUE(core::tests::wait_until([&] { return api_->send_state().sends->size() == 0; }));
    auto late = call("grpc.send", Json{{"sessionId", "s1"}, {"message", "{}"}});
    ASSERT_FALSE(late);
    EXPECT_EQ(std::string(late.error().code_name()) + ": " + late.error().message, "notFound: The call is not open");
    ASSERT_TRUE(call("grpc.cancel", Json{{"sessionId", "unknown"}}));
    auto verb = call("grpc.nope", Json::object());
    ASSERT_FALSE(verb);
    EXPECT_EQ(verb.error().message, "Unknown method 'grpc.nope'");
}

// A method that takes one request message gets it from the request's body at start, with its
// side of the call closed: a server stream then runs to its end without a "grpc.end". The start
// lands in the console; a body the input type refuses fails the start before the call opens.
TEST_F(GrpcDomain, AServerStreamingStartSendsTheBodyAndClosesItsSide) {
    auto body =
        R"({"responseParameters": [{"size": 1}, {"size": 3}], "responseStatus": {"code": 0, "message": "{{missing}}"}})";
    // The start, like an invoke, reports the names the message left unresolved, not those of
    // the metadata.
    auto streaming = request("StreamingOutputCall", body);
    streaming["headers"] = Json::array({Json{{"key", "x-note"}, {"value", "{{not-in-the-message}}"}}});
    auto started = call("grpc.start", Json{{"sessionId", "s3"}, {"request", streaming}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["method"]["serverStreaming"], true);
    EXPECT_EQ((*started)["unresolved"], Json::array({"missing"}));
    const auto got = items("s3");
    std::vector<std::string> kinds;
    for (const auto& e : got)
        kinds.push_back(e["type"].get<std::string>() +
                        (e["type"] == "message" ? ":" + e["message"]["direction"].get<std::string>() : ""));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"message:sent", "headers", "message:received", "message:received", "end"}));
    EXPECT_EQ(got.back()["status"]["name"], "OK");
    EXPECT_NE(got[3]["message"]["json"].get<std::string>().find("\"YWFh\""), std::string::npos) << got[3].dump();

    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    ASSERT_FALSE(console->empty());
    const auto opened = console->back().dump();
    EXPECT_NE(opened.find(fmt::format("Stream opened \u00b7 127.0.0.1:{}", port)), std::string::npos) << opened;
    EXPECT_NE(opened.find("\"gRPC\""), std::string::npos) << opened;

    auto bad =
        call("grpc.start", Json{{"sessionId", "s4"}, {"request", request("StreamingOutputCall", R"({"nope": 1})")}});
    ASSERT_FALSE(bad);
    EXPECT_EQ((std::string(bad.error().code_name()) + ": " + bad.error().message)
                  .rfind("network: The message is not a valid grpc.testing.StreamingOutputCallRequest: ", 0),
              0u)
        << bad.error().message;
    auto late = call("grpc.send", Json{{"sessionId", "s4"}, {"message", "{}"}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "The call is not open");
    console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    EXPECT_NE(console->back().dump().find("is not a valid grpc.testing.StreamingOutputCallRequest"), std::string::npos)
        << console->back().dump();
}

// On-connect steps of a live call: saved messages go out, waits read the call's messages, the
// notes arrive as "info" and "error" items, and "endAfterSteps" closes a client stream whose steps
// all passed. A failed step leaves the stream open for the user.
TEST_F(GrpcDomain, LiveCallsRunTheirOnConnectSteps) {
    const Json messages = Json::array({Json{{"name", "two"}, {"text", R"({"responseParameters": [{"size": 2}]})"}}});
    const Json wait{{"type", "wait"}, {"match", "contains"}, {"pattern", "YWE="}, {"timeoutMs", 30000}};
    Json passing{{"messages", messages},
                 {"onConnect", Json::array({Json{{"type", "send"}, {"message", "two"}}, wait})},
                 {"endAfterSteps", true}};
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "s5"}, {"request", request("FullDuplexCall", "", passing)}}));
    auto texts = [](const std::vector<Json>& got, const char* type) {
        std::vector<std::string> out;
        for (const auto& e : got)
            if (e["type"] == type) out.push_back(e.value("text", e.value("message", std::string())));
        return out;
    };
    auto got = items("s5");
    EXPECT_EQ(got.back()["status"]["name"], "OK");
    auto info = texts(got, "info");
    ASSERT_EQ(info.size(), 3u) << Json(info).dump();
    EXPECT_EQ(info[0], "On connect: sent two");
    EXPECT_EQ(info[1].rfind("On connect: got a message containing \"YWE=\" after ", 0), 0u) << info[1];
    EXPECT_EQ(info[2], "On connect: ended the stream (no more messages from this side)");

    Json failing = passing;
    failing["onConnect"].push_back(Json{{"type", "send"}, {"message", "missing"}});
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "s6"}, {"request", request("FullDuplexCall", "", failing)}}));
    got = items("s6", "error");
    EXPECT_EQ(
        texts(got, "error"),
        (std::vector<std::string>{"On connect: could not send missing: There's no saved message named 'missing'"}));
    // Still open: the user's messages go out and the user ends it.
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "s6"}, {"message", "{}"}}));
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "s6"}}));
    got = items("s6");
    EXPECT_EQ(got.back()["status"]["name"], "OK");
    for (const auto& t : texts(got, "info")) EXPECT_EQ(t.find("ended the stream"), std::string::npos) << t;
}

// A sender the on-connect steps start renders with the variables of the moment it starts: a
// variable changed while an earlier step waited is the one it sends.
TEST_F(GrpcDomain, APeriodicSenderSendsTheVariablesOfWhenItStarted) {
    const auto env_with = [](const char* tag) {
        return Json{{"name", "Dev"}, {"variables", Json::array({Json{{"key", "tag"}, {"value", tag}}})}};
    };
    auto env = call("env.create", Json{{"environment", env_with("b2xk")}});  // "old"
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(call("env.setActive", Json{{"id", *env}}));
    const Json grpc{
        {"messages", Json::array({Json{{"name", "first"}, {"text", R"({"responseParameters": [{"size": 1}]})"}},
                                  Json{{"name", "beat"}, {"text", R"({"payload": {"body": "{{tag}}"}})"}}})},
        {"onConnect",
         Json::array({Json{{"type", "send"}, {"message", "first"}},
                      Json{{"type", "wait"}, {"match", "contains"}, {"pattern", "YWFh"}, {"timeoutMs", 30000}},
                      Json{{"type", "repeat"}, {"message", "beat"}, {"everyMs", 1000}}})}};
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "s10"}, {"request", request("FullDuplexCall", "", grpc)}}));
    // The steps have begun: the first message went out and the wait waits for three bytes.
    const auto begun = items("s10", "info");
    const auto info = std::find_if(begun.begin(), begun.end(), [](const Json& e) { return e["type"] == "info"; });
    ASSERT_NE(info, begun.end());
    ASSERT_EQ((*info)["text"], "On connect: sent first");

    auto saved = call("env.save", Json{{"id", *env}, {"environment", env_with("bmV3")}});  // "new"
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "s10"}, {"message", R"({"responseParameters": [{"size": 3}]})"}}));
    // The messages sent that carry a payload: the sender's.
    const auto beats = [](const std::vector<Json>& all) {
        std::vector<std::string> out;
        for (const auto& e : all)
            if (e.value("type", "") == "grpc" && e["sessionId"] == "s10" && e["event"]["type"] == "message" &&
                e["event"]["message"]["direction"] == "sent") {
                const auto json = e["event"]["message"]["json"].get<std::string>();
                if (json.find("payload") != std::string::npos) out.push_back(json);
            }
        return out;
    };
    const auto sent = beats(events_->wait_for([&](const std::vector<Json>& all) { return !beats(all).empty(); }));
    ASSERT_FALSE(sent.empty()) << "the sender sent nothing";
    EXPECT_NE(sent[0].find("bmV3"), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("b2xk"), std::string::npos) << sent[0];

    ASSERT_TRUE(call("grpc.cancel", Json{{"sessionId", "s10"}}));
    EXPECT_EQ(items("s10").back()["status"]["name"], "CANCELLED");
}

// "grpc.invoke" of a streaming method collects the call: the messages both ways, bounded by the
// request's stream limits, with the on-connect steps' results and the reason reading stopped.
TEST_F(GrpcDomain, InvokeCollectsStreamingCallsWithinTheirLimits) {
    std::string ten = R"({"responseParameters": [)";
    for (int i = 0; i < 10; ++i) ten += i ? R"(, {"size": 1})" : R"({"size": 1})";
    ten += "]}";
    auto capped = request("StreamingOutputCall", ten);
    capped["settings"] = Json{{"stream", Json{{"maxEvents", 3}, {"timeoutMs", 30000}}}};
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", capped}});
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> directions;
    for (const auto& m : (*r)["messages"]) directions.push_back(m["direction"]);
    EXPECT_EQ(directions, (std::vector<std::string>{"sent", "received", "received", "received"}));
    EXPECT_EQ((*r)["status"]["code"], 0);
    EXPECT_EQ((*r)["notes"], Json::array({"Stopped reading after 3 messages"}));
    EXPECT_FALSE(r->contains("steps"));

    // Without a count limit the whole stream is read, and the server's end is the outcome's.
    capped["settings"]["stream"]["maxEvents"] = 0;
    r = call("grpc.invoke", Json{{"requestId", "r2"}, {"request", capped}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["messages"].size(), 11u);
    EXPECT_EQ((*r)["status"]["local"], false);
    EXPECT_FALSE(r->contains("notes"));

    // A client stream with steps: their results and lines; the request stream closes after them.
    Json grpc{{"messages", Json::array({Json{{"name", "two"}, {"text", R"({"responseParameters": [{"size": 2}]})"}}})},
              {"onConnect",
               Json::array({Json{{"type", "send"}, {"message", "two"}},
                            Json{{"type", "wait"}, {"match", "contains"}, {"pattern", "YWE="}, {"timeoutMs", 30000}},
                            Json{{"type", "send"}, {"message", "missing"}}})}};
    r = call("grpc.invoke", Json{{"requestId", "r3"}, {"request", request("FullDuplexCall", "", grpc)}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["status"]["name"], "OK");
    ASSERT_EQ((*r)["steps"].size(), 2u) << r->dump();
    EXPECT_EQ((*r)["steps"][0]["name"], "Wait for a message containing \"YWE=\"");
    EXPECT_EQ((*r)["steps"][0]["passed"], true);
    EXPECT_EQ((*r)["steps"][1], (Json{{"name", "Send missing"},
                                      {"passed", false},
                                      {"skipped", false},
                                      {"error", "There's no saved message named 'missing'"}}));
    ASSERT_EQ((*r)["notes"].size(), 3u) << r->dump();
    EXPECT_EQ((*r)["notes"][0], "On connect: sent two");
    EXPECT_EQ((*r)["messages"].size(), 2u);

    // A server that takes the call and sends nothing: the window ends the reading.
    const auto silent_port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("node"), (peers_dir() / "raw_h2.js").string(),
                               std::to_string(silent_port), "silent"});
    ASSERT_TRUE(testsupport::wait_for_port(silent_port));
    auto mute = request("StreamingOutputCall", "", copy_protos());
    mute["url"] = fmt::format("grpc://127.0.0.1:{}", silent_port);
    mute["settings"] = Json{{"stream", Json{{"maxEvents", 3}, {"timeoutMs", 300}}}};
    r = call("grpc.invoke", Json{{"requestId", "r4"}, {"request", mute}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["status"]["message"], "Stopped reading after 300 ms");
    EXPECT_EQ((*r)["status"]["local"], true);
    EXPECT_EQ((*r)["notes"], Json::array({"Stopped reading after 300 ms"}));

    // A server that takes the connection and never says anything: the TLS handshake outlasts the
    // window, and the call never opens.
    const auto mute_port = testsupport::free_port();
    testsupport::Child listener({testsupport::find_program("python3"), "-c",
                                 "import socket, sys, time\n"
                                 "s = socket.socket()\n"
                                 "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
                                 "s.listen(8)\n"
                                 "time.sleep(600)\n",
                                 std::to_string(mute_port)});
    ASSERT_TRUE(testsupport::wait_for_port(mute_port));
    mute["url"] = fmt::format("grpcs://127.0.0.1:{}", mute_port);
    auto never = call("grpc.invoke", Json{{"requestId", "r5"}, {"request", mute}});
    ASSERT_FALSE(never) << never->dump();
    EXPECT_EQ(std::string(never.error().code_name()) + ": " + never.error().message,
              "timeout: No answer within 300 ms");
}

TEST_F(GrpcDomain, CancelEndsALiveCall) {
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "s2"}, {"request", request("FullDuplexCall")}}));
    ASSERT_TRUE(call("grpc.cancel", Json{{"sessionId", "s2"}}));
    const auto got = items("s2");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()["status"]["name"], "CANCELLED");
    EXPECT_EQ(got.back()["status"]["local"], true);
}

// A start under the id of a live session takes the session over, under a request id of its own
// too: the older call ends cancelled and runs no more, its reader's closing leaves the newer call
// in place, and the session's messages go to the newer call until it ends.
TEST_F(GrpcDomain, AStartUnderALiveSessionIdCancelsTheOlderCall) {
    const auto open = [&](std::string request_id) {
        return call(
            "grpc.start",
            Json{{"sessionId", "s9"}, {"requestId", std::move(request_id)}, {"request", request("FullDuplexCall")}});
    };
    // The session counter numbers the starts from 0, each start taking its value before it grows.
    auto& sessions = live::live_registry(*api_).grpc_sessions;
    const auto generation = [&]() -> std::optional<std::uint64_t> {
        std::lock_guard lock(sessions.mu);
        auto it = sessions.entries.find("s9");
        if (it == sessions.entries.end()) return std::nullopt;
        return it->second.generation;
    };
    ASSERT_TRUE(open("r9-first"));
    const auto older = grpc::live_call(*api_, "s9");
    ASSERT_TRUE(older);
    EXPECT_EQ(generation(), 0u);
    auto again = open("r9-second");
    ASSERT_TRUE(again) << again.error().message;
    const auto newer = grpc::live_call(*api_, "s9");
    ASSERT_TRUE(newer);
    EXPECT_NE(newer, older);
    EXPECT_EQ(generation(), 1u);

    const auto ends = [](const std::vector<Json>& got) {
        std::vector<Json> out;
        for (const auto& e : got)
            if (e["type"] == "end") out.push_back(e);
        return out;
    };
    const auto first = ends(items("s9"));
    ASSERT_EQ(first.size(), 1u) << "the older call did not end";
    EXPECT_EQ(first[0]["status"]["name"], "CANCELLED");
    EXPECT_EQ(first[0]["status"]["local"], true);
    EXPECT_TRUE(older->ended());
    EXPECT_FALSE(older->sending());
    EXPECT_FALSE(older->send_json("{}")) << "the older call still takes messages";

    EXPECT_EQ(grpc::live_call(*api_, "s9"), newer);
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "s9"}, {"message", R"({"responseParameters": [{"size": 1}]})"}}));
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "s9"}}));
    std::vector<Json> got;
    events_->wait_for([&](const std::vector<Json>& all) {
        got.clear();
        for (const auto& e : all)
            if (e.value("type", "") == "grpc" && e["sessionId"] == "s9") got.push_back(e["event"]);
        return ends(got).size() >= 2;
    });
    const auto both = ends(got);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1]["status"]["name"], "OK");
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Json& e) { return e["type"] == "message"; }), 2)
        << "the newer call's sent and received message";
    EXPECT_EQ(older->written(), 0u);
    EXPECT_TRUE(core::tests::wait_until([&] { return api_->send_state().sends->size() == 0; }));
}

// A gRPC request sent through "http.send" (as a run sends it) makes its call once: the answer maps
// the status, lists the metadata and carries the reply, or the replies of a stream as a list.
TEST_F(GrpcDomain, ARequestRunSendCallsOnceAndAnswersLikeAResponse) {
    auto unary = request("UnaryCall", R"({"responseSize": 2})");
    unary["scripts"] = Json{{"preRequest", ""},
                            {"postResponse",
                             "pm.test('payload', () => pm.expect(pm.response.json().payload.body)"
                             ".to.equal('YWE='));\npm.test('ok', () => pm.response.to.have.status(200));"}};
    auto ok = call("http.send", send_params(unary));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["meta"]["status"], 200) << ok->dump().substr(0, 2000);
    EXPECT_NE((*ok)["meta"].dump().find("grpc-status"), std::string::npos) << (*ok)["meta"].dump();
    const auto& tests = (*ok)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << ok->dump().substr(0, 3000);
    EXPECT_EQ(tests[0]["passed"], true) << tests.dump();
    EXPECT_EQ(tests[1]["passed"], true) << tests.dump();

    // Reflection or the workspace's .proto files: the same call.
    auto compiled = call("http.send", send_params(request("EmptyCall", "", copy_protos()), "r2"));
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ((*compiled)["meta"]["status"], 200) << compiled->dump().substr(0, 2000);
    EXPECT_EQ((*compiled)["body"]["text"], "{}");

    auto stream = call(
        "http.send",
        send_params(request("StreamingOutputCall", R"({"responseParameters": [{"size": 1}, {"size": 3}]})"), "r3"));
    ASSERT_TRUE(stream) << stream.error().message;
    const auto replies = Json::parse((*stream)["body"]["text"].get<std::string>());
    ASSERT_EQ(replies.size(), 2u) << replies.dump();
    EXPECT_EQ(replies[1]["payload"]["body"], "YWFh");

    // A status other than OK is an answer, with its line; a missing method or a file outside the
    // workspace is not.
    auto gone = call("http.send",
                     send_params(request("UnaryCall", R"({"responseStatus": {"code": 5, "message": "gone"}})"), "r4"));
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ((*gone)["meta"]["status"], 404);
    EXPECT_EQ((*gone)["meta"]["statusText"], "NOT_FOUND \u00b7 gone");
    EXPECT_NE((*gone)["scripts"].dump().find("gRPC status 5 gone"), std::string::npos) << gone->dump().substr(0, 3000);

    struct Bad {
        Json request;
        std::string error;
    };
    const Bad bad[] = {
        {request("Nope"), "network: Service 'grpc.testing.TestService' has no method 'Nope'"},
        {request("EmptyCall", "", Json{{"protoFiles", {"/usr/share/grpc-proto/grpc/testing/test.proto"}}}),
         "invalidInput: Proto file '/usr/share/grpc-proto/grpc/testing/test.proto' is outside the workspace folder. "
         "Move it into the workspace, or allow files outside the workspace in Settings \u2192 Data & privacy."},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.error);
        auto r = call("http.send", send_params(b.request, "r5"));
        ASSERT_FALSE(r) << r->dump().substr(0, 2000);
        EXPECT_EQ(std::string(r.error().code_name()) + ": " + r.error().message, b.error);
    }

    // A server that takes the call and never answers: the request's time-out ends the wait.
    const auto silent_port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("node"), (peers_dir() / "raw_h2.js").string(),
                               std::to_string(silent_port), "silent"});
    ASSERT_TRUE(testsupport::wait_for_port(silent_port));
    auto mute = request("EmptyCall", "", copy_protos());
    mute["url"] = fmt::format("grpc://127.0.0.1:{}", silent_port);
    mute["settings"] = Json{{"timeoutMs", 500}};
    auto waited = call("http.send", send_params(mute, "r6"));
    ASSERT_FALSE(waited) << waited->dump().substr(0, 2000);
    EXPECT_EQ(waited.error().message, "No answer within 500ms");
}

// A run's send reads a streaming answer up to its 1000th message or its 8 MiB of messages; the
// call then stops with the reason. An empty payload makes a message of 6 bytes, and a payload of
// n bytes (16 KiB to 2 MiB) one of n + 10 bytes: payloads of 1048566 bytes make messages of 1 MiB.
TEST_F(GrpcDomain, ARequestRunSendStopsReadingAtItsMessageAndSizeLimits) {
    auto parameters = [](std::size_t count, std::size_t size, std::size_t last) {
        Json list = Json::array();
        for (std::size_t i = 0; i < count; ++i) list.push_back(Json{{"size", i + 1 == count ? last : size}});
        return Json{{"responseParameters", list}}.dump();
    };
    const std::string by_count = "Stopped reading after 1000 messages",
                      by_size = "Stopped reading after 8 MB of messages";
    struct Case {
        std::string body;
        std::uint64_t read;  // bytes of the messages kept
        std::string line;    // the reason reading stopped, or the call's status
    };
    const Case cases[] = {
        {parameters(999, 0, 0), 999 * 6, "gRPC status 0 OK"},
        {parameters(1000, 0, 0), 1000 * 6, by_count},
        {parameters(1001, 0, 0), 1000 * 6, by_count},
        {parameters(8, 1048566, 1048565), 8'388'607, "gRPC status 0 OK"},
        {parameters(8, 1048566, 1048566), 8'388'608, by_size},
        {parameters(9, 1048566, 1048566), 8'388'608, by_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60) + " " + std::to_string(c.read));
        auto r = call("http.send", send_params(request("StreamingOutputCall", c.body)));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["bodyWireSize"], c.read);
        EXPECT_EQ((*r)["meta"]["status"], c.line.starts_with("Stopped") ? 499 : 200);
        EXPECT_EQ((*r)["scripts"]["console"], Json::array({Json{{"level", "info"}, {"message", c.line}}}));
    }
}

// The on-connect steps of a streaming call send saved messages and wait for replies (a wait, or a
// send that fails, is a test); with "endAfterSteps" the request stream then ends and the server's
// end is the answer's.
TEST_F(GrpcDomain, ARequestRunSendRunsTheOnConnectStepsOfAStreamingCall) {
    Json grpc{{"messages", Json::array({Json{{"name", "two"}, {"text", R"({"responseParameters": [{"size": 2}]})"}}})},
              {"onConnect",
               Json::array({Json{{"type", "send"}, {"message", "two"}},
                            Json{{"type", "wait"}, {"match", "contains"}, {"pattern", "YWE="}, {"timeoutMs", 30000}},
                            Json{{"type", "send"}, {"message", "missing"}}})},
              {"endAfterSteps", true}};
    auto r = call("http.send", send_params(request("FullDuplexCall", "", grpc)));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["meta"]["status"], 200) << r->dump().substr(0, 3000);
    const auto replies = Json::parse((*r)["body"]["text"].get<std::string>());
    ASSERT_EQ(replies.size(), 1u) << replies.dump();
    const auto& tests = (*r)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << tests.dump();
    EXPECT_EQ(tests[0]["passed"], true) << tests.dump();
    EXPECT_EQ(tests[1]["error"], "There's no saved message named 'missing'") << tests.dump();

    // A wait still waiting when the call ends fails with how it ended.
    Json late{{"onConnect",
               Json::array({Json{{"type", "wait"}, {"match", "contains"}, {"pattern", "zzz"}, {"timeoutMs", 30000}}})}};
    auto ended =
        call("http.send",
             send_params(request("StreamingOutputCall", R"({"responseStatus": {"code": 5, "message": "gone"}})", late),
                         "r2"));
    ASSERT_TRUE(ended) << ended.error().message;
    ASSERT_EQ((*ended)["scripts"]["tests"].size(), 1u) << ended->dump().substr(0, 3000);
    EXPECT_EQ((*ended)["scripts"]["tests"][0]["error"], "The call ended (NOT_FOUND: gone) before a message matched");
}

}  // namespace
}  // namespace tavrel::api::testing
