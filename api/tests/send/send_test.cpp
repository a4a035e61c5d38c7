// The road of "http.send" through the rpc entry against a real server on 127.0.0.1: the result,
// the console, the history, cancelling, cookies, secrets, and every failure the road names.
#include <fstream>

#include "api/agents/gate.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/results/history.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::testing {
namespace {

class SendRoad : public SendFixture {
protected:
    // The console as an AI agent reads it (read_console, every entry with its details).
    Json agent_console() {
        agents::ToolCall call;
        call.arguments = Json{{"limit", 50}, {"maxBodyChars", 1000}};
        call.session = api_->register_agent("claude");
        auto out = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                         agents::tools::dispatch_tool(api_, "read_console", std::move(call)),
                                         boost::asio::use_future)
                       .get();
        EXPECT_TRUE(out) << out.error().message;
        return out ? out->result : Json();
    }
};

TEST_F(SendRoad, SendsAndLeavesResultConsoleAndHistory) {
    auto r = call("http.send", send_params(request(server_.url("/json"))));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["meta"]["status"], 200);
    EXPECT_EQ((*r)["body"]["kind"], "text");
    EXPECT_EQ((*r)["body"]["text"], R"({"a":[1,2],"b":{}})");
    EXPECT_EQ((*r)["body"]["pretty"], "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    EXPECT_EQ((*r)["body"]["contentType"], "application/json");
    EXPECT_EQ((*r)["responseId"].get<std::string>().size(), 36u);

    auto text = call("response.text", Json{{"responseId", (*r)["responseId"]}, {"pretty", true}});
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["text"], (*r)["body"]["pretty"]);

    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 1u);
    const auto& entry = (*console)[0];
    EXPECT_EQ(entry["request"], "Fetch");  // the name, trimmed
    EXPECT_EQ(entry["item"]["type"], "exchange");
    EXPECT_EQ(entry["item"]["status"], 200);
    auto details = call("console.details", Json{{"id", entry["id"]}});
    ASSERT_TRUE(details);
    // The answer reads back through the details record and writes again as it came.
    auto read = rec::from_value<results::ConsoleDetails>(*details);
    ASSERT_TRUE(read) << details->dump();
    EXPECT_EQ(rec::to_value(*read), *details);
    EXPECT_EQ((*details)["response"]["body"].dump(),
              R"({"text":"{\"a\":[1,2],\"b\":{}}","size":18,"truncated":false})");
    EXPECT_EQ((*details)["remoteAddr"], "127.0.0.1");
    EXPECT_EQ((*details)["finalUrl"], server_.url("/json"));
    EXPECT_EQ((*details)["tls"], nullptr);
    EXPECT_EQ((*details)["timing"]["totalMs"], entry["item"]["durationMs"]);
    EXPECT_FALSE((*details)["response"].contains("remoteAddr"));
    EXPECT_TRUE(call("console.details", Json{{"id", entry["id"].get<std::uint64_t>() + 1}})->is_null());
    const auto events = events_->of_type("console");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"]["type"], "line");
    EXPECT_EQ(events[0]["event"]["line"], entry);

    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], 200);
    EXPECT_EQ(rows[0]["url"], server_.url("/json"));
    EXPECT_EQ(rows[0]["request"]["url"], server_.url("/json"));
    EXPECT_EQ(api_->send_state().sends->size(), 0u);  // deregistered
}

struct FailureCase {
    const char* name;
    Json request;
    const char* code;
    const char* message_start;
    Json network_kind;
    bool history_row;
};

TEST_F(SendRoad, EveryFailureAnswersItsErrorRecord) {
    const auto closed = "http://127.0.0.1:" + std::to_string([] {
                            testsupport::RecordingHttp gone;
                            return static_cast<int>(gone.port());
                        }());
    Json scripted = request(server_.url("/json"));
    scripted["scripts"] = Json{{"preRequest", "tv.test('x')"}};
    Json blank_script = request(server_.url("/json"));
    blank_script["scripts"] = Json{{"postResponse", "  \n "}};
    const FailureCase cases[] = {
        {"connection refused", request(closed + "/"), "network", "", "connect", true},
        {"undefined name in the host", request("http://{{host}}:1/x"), "undefinedVariable",
         "{{host}} in the URL is not defined. Select an environment", nullptr, true},
        {"two undefined names", request("http://{{a}}.{{b}}/"), "undefinedVariable",
         "{{a}}, {{b}} in the URL is not defined.", nullptr, true},
        {"script", scripted, "script", "Pre-request script of request '  Fetch  ' failed", nullptr, false},
        {"bad method", request(server_.url("/json"), "GE T"), "network", "", "invalidRequest", true},
    };
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = call("http.send", send_params(c.request));
        ASSERT_FALSE(r);
        const auto j = r.error().to_json();
        EXPECT_EQ(j["code"], c.code);
        EXPECT_TRUE(j["message"].get<std::string>().starts_with(c.message_start)) << j["message"];
        EXPECT_EQ(j["networkKind"], c.network_kind);
        if (c.history_row) ++rows;
        const auto h = history();
        ASSERT_EQ(h.size(), rows);
        if (c.history_row) {
            EXPECT_EQ(h[0]["error"], j["message"]);
        }
    }
    // A script of white space only is no script.
    auto r = call("http.send", send_params(blank_script));
    EXPECT_TRUE(r) << r.error().message;
}

// The URL is checked once rendered, its path parameters filled in: a name left in the host, or
// one the URL begins with, stops the send (with a leading one, every name left is listed); a name
// left only in the path or the query goes out as written.
TEST_F(SendRoad, OnlyANameLeftInTheHostOrAtTheStartStopsASend) {
    struct Case {
        const char* name;
        Json request;
        const char* error;  // none: sent
        const char* target;
    };
    Json param = request("{{base}}/:id");
    param["pathParams"] = Json::array({Json{{"key", "id"}, {"value", "{{token}}"}, {"enabled", true}}});
    const Case cases[] = {
        {"in the query", request(server_.url("/json?q={{nothing}}")), nullptr, "/json?q={{nothing}}"},
        {"in the path", request(server_.url("/{{nothing}}")), nullptr, "/%7B%7Bnothing%7D%7D"},
        {"leading, a path parameter's too", param, "{{base}}, {{token}} in the URL is not defined.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server_.count();
        auto r = call("http.send", send_params(c.request));
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_EQ(server_.count(), before + 1);
            EXPECT_EQ(server_.requests().back().target, c.target);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::undefined_variable);
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        EXPECT_EQ(server_.count(), before);
    }
}

// An event stream sent as a request: its default Accept and Cache-Control give way to the headers
// the request inherits from its folders; a stream that gives no answer before its own deadline is
// a time-out, while the client's time-out while opening it is a network failure, whether the
// request is sent through the workspace or as it stands.
TEST_F(SendRoad, AnEventStreamKeepsInheritedHeadersAndTellsItsDeadlineFromTheClients) {
    const auto folder = dir_ / "ws" / "requests" / "live";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "_folder.yaml")
        << "name: Live\nseq: 0\nheaders:\n- key: accept\n  value: application/json\n";
    Json stream = request(server_.url("/sse-end"));
    stream["kind"] = "sse";
    auto params = send_params(stream);
    params["path"] = "live/stream.yaml";
    auto sent = call("http.send", params);
    ASSERT_TRUE(sent) << sent.error().message;
    const auto head = server_.last_head();
    EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("text/event-stream"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-cache\r\n"), std::string::npos) << head;

    struct Case {
        const char* name;
        Json settings;
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"the stream's deadline", Json{{"timeoutMs", 60000}, {"stream", {{"timeoutMs", 200}}}}, "timeout",
         "No answer within 200 ms"},
        {"the client's time-out", Json{{"timeoutMs", 200}, {"stream", {{"timeoutMs", 60000}}}}, "network", nullptr},
    };
    for (bool standalone : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (standalone ? ", standalone" : ""));
            Json slow = request(server_.url("/slow"));
            slow["kind"] = "sse";
            slow["settings"] = c.settings;
            auto p = send_params(slow);
            p["standalone"] = standalone;
            auto r = call("http.send", p);
            ASSERT_FALSE(r);
            const auto j = r.error().to_json();
            EXPECT_EQ(j["code"], c.code) << j.dump();
            EXPECT_EQ(j["networkKind"], "timeout") << j.dump();
            if (c.message) {
                EXPECT_EQ(j["message"], c.message);
            }
        }
}

TEST_F(SendRoad, RefusesWithoutWorkspaceAndWithBadParameters) {
    ASSERT_TRUE(call("workspace.close", nullptr));
    for (bool standalone : {false, true}) {
        auto p = send_params(request(server_.url("/json")));
        p["standalone"] = standalone;
        auto r = call("http.send", p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_json().dump(),
                  R"({"code":"noWorkspace","message":"No workspace is open","networkKind":null})");
    }
    auto r = call("http.send", Json{{"request", request("http://x/")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
    EXPECT_TRUE(r.error().message.starts_with("Invalid parameters: ")) << r.error().message;
    EXPECT_EQ(server_.count(), 0u);
}

TEST_F(SendRoad, CancelStopsTheSendAndANewerSendReplacesTheOlder) {
    auto first = start("http.send", send_params(request(server_.url("/slow"), "get"), "same"));
    ASSERT_TRUE(server_.wait_for_requests(1));
    auto second = start("http.send", send_params(request(server_.url("/slow")), "same"));
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().to_json().dump(),
              R"({"code":"network","message":"Request cancelled","networkKind":"cancelled"})");
    ASSERT_TRUE(server_.wait_for_requests(2));
    // The first send's end left the second's registration: cancelling the id stops the second.
    EXPECT_EQ(api_->send_state().sends->size(), 1u);
    ASSERT_TRUE(call("http.cancel", Json{{"requestId", "same"}}));
    auto r2 = second.get();
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().network_kind, NetworkKind::cancelled);
    EXPECT_EQ(history().size(), 0u);

    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    ASSERT_EQ(console->size(), 2u);
    EXPECT_EQ((*console)[0]["item"]["message"], "Cancelled: get " + server_.url("/slow"));
    EXPECT_EQ((*console)[0]["item"]["level"], "warn");

    auto unknown = call("http.cancel", Json{{"requestId", "never"}});
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is_null());
}

TEST_F(SendRoad, CookiesAreSharedKeptOnDiskAndSessionOnesEndWithTheProgram) {
    ASSERT_TRUE(call("http.send", send_params(request(server_.url("/set-cookie")))));
    auto echo = call("http.send", send_params(request(server_.url("/echo-cookie"))));
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["body"]["text"], "kept=1; session=2");
    auto listed = call("cookies.list", nullptr);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);

    restart();
    echo = call("http.send", send_params(request(server_.url("/echo-cookie"))));
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["body"]["text"], "kept=1");

    ASSERT_TRUE(call("cookies.delete", Json{{"domain", "127.0.0.1"}, {"path", "/"}, {"name", "kept"}}));
    restart();
    listed = call("cookies.list", nullptr);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 0u);

    // A standalone send neither sends nor keeps the workspace's cookies.
    ASSERT_TRUE(call("http.send", send_params(request(server_.url("/set-cookie")))));
    auto p = send_params(request(server_.url("/echo-cookie")));
    p["standalone"] = true;
    const auto rows_before = history().size();
    echo = call("http.send", p);
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["body"]["text"], "");
    EXPECT_EQ(history().size(), rows_before);  // no history row either
}

TEST_F(SendRoad, AScriptsCookieChangeIsSavedWhenTheResponseSetsNone) {
    ASSERT_TRUE(call("http.send", send_params(request(server_.url("/set-cookie")))));
    // "/json" sets no cookie and follows no redirect: only the script changes the jar.
    Json req = request(server_.url("/json"));
    req["scripts"] = Json{{"postResponse", "pm.cookies.jar().unset('" + server_.url("/") + "', 'kept');"}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    restart();
    auto echo = call("http.send", send_params(request(server_.url("/echo-cookie"))));
    ASSERT_TRUE(echo);
    EXPECT_EQ((*echo)["body"]["text"], "");
}

TEST_F(SendRoad, AStandaloneSendKeepsReferencesAsWritten) {
    auto current = call("workspace.current", nullptr);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "v"}, {"value", "resolved"}}});
    meta["headers"] = Json::array({Json{{"key", "X-Workspace"}, {"value", "1"}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    auto p = send_params(request(server_.url("/json?v={{v}}")));
    p["standalone"] = true;
    auto r = call("http.send", p);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(server_.last().head.find("GET /json?v={{v}} "), std::string::npos) << server_.last().head;
    EXPECT_EQ(server_.last().head.find("X-Workspace"), std::string::npos);
    EXPECT_EQ((*r)["unresolved"], Json::array());
    EXPECT_EQ(history().size(), 0u);
}

TEST_F(SendRoad, SecretsStayOutOfHistoryAndConsole) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "token"}, {"value", "s3cr3t-value"}, {"enabled", true}, {"secret", true}},
                     Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));

    Json req = request("{{base}}/json?t={{token}}");
    req["auth"] = Json{{"type", "basic"}, {"username", "ann"}, {"password", "pw-in-clear"}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(server_.last().head.find("t=s3cr3t-value"), std::string::npos);  // sent resolved
    EXPECT_NE(server_.last().head.find("Authorization: Basic "), std::string::npos);

    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["url"], server_.url("/json?t={{token}}"));
    EXPECT_EQ(rows[0]["request"]["auth"]["password"], "pw-in-clear");  // revealed for the reader
    auto stored = api_->history()->search(workspace::display_path(dir_ / "ws"), "", 10, 0,
                                          [](std::string_view v) { return std::optional<std::string>(v); });
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    // The row's request with its credentials in their stored forms, written as the row keeps it.
    const auto kept =
        workspace::files::write_request_text((*stored)[0].request, [](std::string_view v) { return std::string(v); });
    EXPECT_EQ(kept.find("pw-in-clear"), std::string::npos) << kept;
    EXPECT_NE(kept.find("\"password\""), std::string::npos) << kept;

    // The user's own console keeps what went out; an agent reads it masked.
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console);
    EXPECT_EQ((*console)[0]["item"]["url"], server_.url("/json?t=s3cr3t-value"));
    EXPECT_EQ(agent_console()["lines"][0]["url"], server_.url("/json?t={{token}}"));

    // A URL password never shows in an error text.
    auto failed = call("http.send", send_params(request("http://ann:hunter22@127.0.0.1:1/")));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.find("hunter22"), std::string::npos) << failed.error().message;
    EXPECT_EQ(history()[0]["url"].get<std::string>().find("hunter22"), std::string::npos);
}

// A secret inside a Basic credential pair travels Base64-encoded: the request shown in the result
// masks that form too, as the pair with the secret's name in it; the user's console keeps the
// header as sent, and an agent reads neither.
TEST_F(SendRoad, TheBase64FormOfACredentialPairWithASecretIsMasked) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "pw"}, {"value", "s3cr3t-pass"}, {"enabled", true}, {"secret", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    const std::string encoded = "YW5uOnMzY3IzdC1wYXNz";  // Base64 of "ann:s3cr3t-pass"

    struct Case {
        const char* what;
        Json auth;
        Json headers;
    };
    const Case cases[] = {
        {"basic auth", Json{{"type", "basic"}, {"username", "ann"}, {"password", "{{pw}}"}}, Json::array()},
        {"an explicit header", Json{{"type", "none"}},
         Json::array({Json{{"key", "Authorization"}, {"value", "Basic " + encoded}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        call("console.clear", nullptr);
        Json req = request(server_.url("/json"));
        req["auth"] = c.auth;
        req["headers"] = c.headers;
        auto r = call("http.send", send_params(req));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_NE(server_.last().head.find("Authorization: Basic " + encoded), std::string::npos);  // sent as is

        auto shown = [&](const Json& rows) {
            for (const auto& h : rows)
                if (h["name"] == "Authorization" || h["name"] == "authorization") return h["value"].get<std::string>();
            return std::string("(none)");
        };
        EXPECT_EQ(shown((*r)["meta"]["request"]["headers"]), "Basic ann:{{pw}}") << (*r)["meta"]["request"].dump();
        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_FALSE(console->empty());
        auto details = call("console.details", Json{{"id", console->back()["id"]}});
        ASSERT_TRUE(details);
        EXPECT_EQ(shown((*details)["requestHeaders"]), "Basic " + encoded) << details->dump();
        EXPECT_EQ(r->dump().find(encoded), std::string::npos);
        const auto read = agent_console().dump();
        EXPECT_EQ(read.find(encoded), std::string::npos) << read;
        EXPECT_EQ(read.find("s3cr3t"), std::string::npos) << read;
    }
}

// A request that never reached its client (a name left in its URL) is still listed in the console,
// with its error, its URL and enabled headers rendered as far as the values go (an agent reads the
// workspace's secrets masked, as in every entry); only kinds whose method means something on the
// wire show one.
// A sent request is listed under the label of its kind, a GraphQL query sent over HTTP as
// "GraphQL"; a standalone send, whatever its kind, as "HTTP".
TEST_F(SendRoad, TheConsoleLabelsAnExchangeByItsKind) {
    struct Case {
        const char* what;
        Json request;
        const char* protocol;
        bool standalone = false;
    };
    Json graphql = request(server_.url("/json"), "POST");
    graphql["body"] = Json{{"type", "graphql"}, {"graphql", Json{{"query", "{ a }"}}}};
    Json stream = request(server_.url("/sse-end"));
    stream["kind"] = "sse";
    const Case cases[] = {
        {"an HTTP request", request(server_.url("/json")), "HTTP"},
        {"a GraphQL query", graphql, "GraphQL"},
        {"an event stream", stream, "SSE"},
        {"a standalone GraphQL query", graphql, "HTTP", true},
        {"a standalone event stream", stream, "HTTP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(call("console.clear", nullptr));
        auto params = send_params(c.request);
        params["standalone"] = c.standalone;
        auto r = call("http.send", params);
        ASSERT_TRUE(r) << r.error().message;
        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_EQ(console->size(), 1u) << console->dump();
        EXPECT_EQ((*console)[0]["item"]["protocol"], c.protocol);
        EXPECT_EQ((*console)[0]["item"]["status"], 200);
    }
}

TEST_F(SendRoad, ARequestThatCouldNotBeRenderedIsListedWithItsError) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "token"}, {"value", "s3cr3t-value"}, {"enabled", true}, {"secret", true}},
                     Json{{"key", "pw"}, {"value", "s3cr3t-pass"}, {"enabled", true}, {"secret", true}},
                     Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    const std::string encoded = "YW5uOnMzY3IzdC1wYXNz";  // Base64 of "ann:s3cr3t-pass"

    struct Case {
        const char* what;
        const char* kind;
        const char* protocol;
        const char* method;
    };
    const Case cases[] = {
        {"an HTTP request", "http", "HTTP", "GET"},
        {"an event stream", "sse", "SSE", "GET"},
        {"a WebSocket", "websocket", "WebSocket", ""},
    };
    std::size_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(call("console.clear", nullptr));
        Json req = request("{{nowhere}}/json?t={{token}}");
        req["kind"] = c.kind;
        req["headers"] = Json::array({Json{{"key", "X-Token"}, {"value", "t={{token}}"}, {"enabled", true}},
                                      Json{{"key", "Authorization"}, {"value", "Basic " + encoded}, {"enabled", true}},
                                      Json{{"key", "X-Off"}, {"value", "{{token}}"}, {"enabled", false}},
                                      Json{{"key", "  "}, {"value", "blank name"}, {"enabled", true}}});
        auto r = call("http.send", send_params(req));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::undefined_variable);
        EXPECT_EQ(history().size(), ++rows);  // the history row it always had

        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_EQ(console->size(), 1u) << console->dump();
        const auto& entry = (*console)[0];
        EXPECT_EQ(entry["source"], "user");
        EXPECT_EQ(entry["request"], "Fetch");
        const auto& item = entry["item"];
        EXPECT_EQ(item["type"], "exchange");
        EXPECT_EQ(item["protocol"], c.protocol);
        EXPECT_EQ(item["method"], c.method);
        EXPECT_EQ(item["url"], "{{nowhere}}/json?t=s3cr3t-value");
        EXPECT_EQ(item["error"], r.error().message);
        EXPECT_EQ(item["status"], nullptr);
        auto details = call("console.details", Json{{"id", entry["id"]}});
        ASSERT_TRUE(details);
        EXPECT_EQ((*details)["response"], nullptr);
        // As it would have gone out; an event stream's own headers come only with its read.
        const Json headers = Json::array({Json{{"name", "X-Token"}, {"value", "t=s3cr3t-value"}},
                                          Json{{"name", "Authorization"}, {"value", "Basic " + encoded}}});
        EXPECT_EQ((*details)["requestHeaders"], headers) << details->dump();
        const auto read = agent_console();
        EXPECT_EQ(read["lines"][0]["url"], "{{nowhere}}/json?t={{token}}");
        EXPECT_EQ(read.dump().find("s3cr3t"), std::string::npos) << read.dump();
        EXPECT_EQ(read.dump().find(encoded), std::string::npos) << read.dump();
    }
    EXPECT_EQ(server_.count(), 0u);
}

// The console names who caused each entry: the user's own send, or an AI agent's through the
// rpc gate (the agent's send tool), the same request to the same server.
TEST_F(SendRoad, TheConsoleNamesTheUserOrTheAgentAsTheSender) {
    auto session = api_->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    const auto as_agent = [&](Json params) {
        auto ctx = session::AgentContext::for_call(session, core::runtime::CancelToken{});
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     agents::rpc(api_, "http.send", std::move(params), std::move(ctx)),
                                     boost::asio::use_future)
            .get();
    };
    struct Case {
        const char* what;
        bool agent;
        std::string url;
        const char* source;
    };
    const Case cases[] = {
        {"the user's send", false, server_.url("/json"), "user"},
        {"the agent's send", true, server_.url("/json"), "agent"},
        {"the agent's send that could not be rendered", true, server_.url("/json?v={{nowhere}}"), "agent"},
        {"the user's again", false, server_.url("/json"), "user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(call("console.clear", nullptr));
        auto params = send_params(request(c.url));
        auto r = c.agent ? as_agent(params) : call("http.send", params);
        auto console = call("console.list", nullptr);
        ASSERT_TRUE(console);
        ASSERT_EQ(console->size(), 1u) << console->dump();
        EXPECT_EQ((*console)[0]["source"], c.source);
        EXPECT_EQ((*console)[0]["request"], "Fetch");
        EXPECT_EQ(events_->of_type("console").back()["event"]["line"]["source"], c.source);
    }
}

TEST_F(SendRoad, ResponseAndFileSavingAnswerTheirErrors) {
    auto gone = call("response.text", Json{{"responseId", "nope"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(
        gone.error().to_json().dump(),
        R"({"code":"notFound","message":"That response is no longer available; send the request again","networkKind":null})");
    auto save = call("response.save", Json{{"responseId", "nope"}, {"path", (dir_ / "x").string()}});
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().code, ErrorCode::not_found);

    auto r = call("http.send", send_params(request(server_.url("/json"))));
    ASSERT_TRUE(r);
    const auto target = dir_ / "saved.json";
    ASSERT_TRUE(call("response.save", Json{{"responseId", (*r)["responseId"]}, {"path", target.string()}}));
    EXPECT_EQ(std::filesystem::file_size(target), 18u);
    auto blocked = call("response.save", Json{{"responseId", (*r)["responseId"]}, {"path", "/proc/nope/x"}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, ErrorCode::io);
    EXPECT_TRUE(blocked.error().message.starts_with("Could not save to /proc/nope/x: ")) << blocked.error().message;

    struct Case {
        Json params;
        const char* code;
        const char* message_start;
    };
    const auto file = (dir_ / "f.bin").string();
    const Case cases[] = {
        {Json{{"path", file}}, "invalidInput", "Give text or base64"},
        // The path alone reads in the positional form too: neither content is given.
        {Json::array({file}), "invalidInput", "Give text or base64"},
        {Json::array({file, nullptr}), "invalidInput", "Give text or base64"},
        {Json{{"path", file}, {"text", "a"}, {"base64", "YQ=="}}, "invalidInput", "Give text or base64"},
        // The decoder's own description of the fault follows.
        {Json{{"path", file}, {"base64", "*"}}, "invalidInput",
         "Not valid base64: the length 1 is not a multiple of 4"},
        {Json{{"path", file}, {"base64", "AQ*D"}}, "invalidInput",
         "Not valid base64: invalid character '*' at offset 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto f = call("file.save", c.params);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().code_name(), c.code);
        EXPECT_TRUE(f.error().message.starts_with(c.message_start)) << f.error().message;
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    ASSERT_TRUE(call("file.save", Json{{"path", file}, {"base64", "AAEC"}}));
    EXPECT_EQ(std::filesystem::file_size(file), 3u);
}

TEST_F(SendRoad, HistoryMethodsWorkTheOpenWorkspace) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("http.send", send_params(request(server_.url("/json")))));
    auto page = call("history.list", Json{{"limit", 5000}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 3u);
    ASSERT_TRUE(call("history.delete", Json{{"id", (*page)[0]["id"]}}));
    EXPECT_EQ(history().size(), 2u);
    ASSERT_TRUE(call("history.clear", nullptr));
    EXPECT_EQ(history().size(), 0u);
}

// Sends answer before their rows are written: rows written together later, more than the queue
// holds at once, still all reach the database in order, the last ones when the program ends.
TEST_F(SendRoad, HistoryRowsWrittenLaterAllLandInOrder) {
    constexpr int sends = static_cast<int>(send::SendState::max_history_pending) + 6;
    for (int i = 0; i < sends; ++i)
        ASSERT_TRUE(call("http.send", send_params(request(server_.url("/json?i=" + std::to_string(i))))));
    restart();
    auto page = call("history.list", Json{{"limit", 5000}});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), static_cast<std::size_t>(sends));
    for (int i = 0; i < sends; ++i)  // newest first
        EXPECT_EQ((*page)[static_cast<std::size_t>(sends - 1 - i)]["url"], server_.url("/json?i=" + std::to_string(i)));
}

// Reopening a row shows the response as the send showed it: the shown body (pretty when it is
// JSON), the status and the headers of its answer, kept once the row is written.
TEST_F(SendRoad, AHistoryRowKeepsTheShownBodyOfItsResponse) {
    auto r = call("http.send", send_params(request(server_.url("/json"))));
    ASSERT_TRUE(r) << r.error().message;
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    const auto kept = api_->send_state().history_bodies.find(rows[0]["id"].get<std::int64_t>());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
    EXPECT_EQ(kept->status_text, (*r)["meta"]["statusText"]);
    ASSERT_TRUE(kept->body);
    EXPECT_EQ(*kept->body, (*r)["body"]["pretty"]);
    EXPECT_FALSE(kept->truncated);
    Json headers = Json::array();
    for (const auto& [name, value] : kept->headers) headers.push_back(Json{{"name", name}, {"value", value}});
    EXPECT_EQ(headers, (*r)["meta"]["headers"]);
}

}  // namespace
}  // namespace tavrel::api::testing
