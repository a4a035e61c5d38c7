#pragma once
// What the tests of the sending and running tools share: nginx on 127.0.0.1 and ::1 whose access
// log names the host each request was sent to ("<status> <host> <request>"), a tool call run as
// the agent gate runs it, and the user's answers to the questions it puts in the window.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <future>
#include <thread>

#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "core/tests/wait_until.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"

namespace tavrel::api::agents::tool_peer {

using agents_testing::Fixture;

struct Peer {
    std::filesystem::path dir;
    std::uint16_t port = 0;
    testsupport::Child child;

    std::vector<std::string> lines() const {
        std::ifstream in(dir / "access.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string log() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }
    std::string url(std::string_view host, std::string_view path) const {
        return fmt::format("http://{}:{}{}", host, port, path);
    }
    // nginx may write its line just after the client saw the answer.
    void wait_for_lines(std::size_t n) const {
        (void)core::tests::wait_until([&] { return lines().size() >= n; }, std::chrono::seconds(30));
    }
};

// `locations`: nginx location blocks; "/" answers 204.
inline std::optional<Peer> start_peer(const std::filesystem::path& dir, const std::string& locations) {
    const auto program = testsupport::find_program("nginx");
    if (program.empty()) return std::nullopt;
    Peer p;
    p.dir = dir / "peer";
    std::filesystem::create_directories(p.dir);
    p.port = testsupport::free_port();
    testsupport::write_nginx_conf(
        p.dir,
        "  log_format hosts '$status $host $request';\n  server {\n    listen 127.0.0.1:" + std::to_string(p.port) +
            ";\n    listen [::1]:" + std::to_string(p.port) + ";\n    access_log " + (p.dir / "access.log").string() +
            " hosts;\n" + locations + "\n    location / { return 204; }\n  }\n");
    p.child = testsupport::start_nginx(p.dir, program);
    if (!testsupport::wait_for_port(p.port, std::chrono::seconds(30))) return std::nullopt;
    return p;
}

// Agents on, every host asked about (loopback too), changes asked about.
inline void agents_ask_everything(Fixture& f) {
    auto s = f.api->settings_snapshot();
    s.agents.enabled = true;
    s.agents.traffic = workspace::FileAccessPolicy::ask;
    s.agents.changes = workspace::AgentPermission::ask;
    f.api->set_settings(std::move(s));
}

struct Running {
    std::future<ToolOutcome> outcome;
    session::SessionPtr session;
};

inline core::Task<ToolOutcome> dispatch(std::shared_ptr<Api> api, std::string tool, ToolCall call) {
    co_return co_await tools::dispatch_tool(std::move(api), std::move(tool), std::move(call));
}

inline Running start_tool(Fixture& f, std::string tool, Json args, session::SessionPtr session = nullptr,
                          core::runtime::CancelToken cancel = {}) {
    if (!session) session = f.api->register_agent("claude");
    ToolCall call;
    call.arguments = std::move(args);
    call.session = session;
    call.cancel = std::move(cancel);
    return {f.spawn(dispatch(f.api, std::move(tool), std::move(call))), session};
}

inline ToolOutcome finish(Running& r) {
    EXPECT_EQ(r.outcome.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return r.outcome.get();
}

// The question number `seen` (0: the first) once it has come, as the window got it.
inline std::optional<Json> question(Fixture& f, std::size_t seen = 0) {
    auto e = f.sink->wait_for([](const Json& ev) { return ev["type"] == "confirm"; }, seen);
    if (!e) return std::nullopt;
    return (*e)["request"];
}

// `for_session`: the user's "for this session", which the session remembers; a plain answer
// lasts for that one call.
inline void answer(Fixture& f, const Json& q, bool allow, bool for_session = false) {
    auto answered = f.call("agent.answer", Json{{"id", q["id"]}, {"allow", allow}, {"forSession", for_session}});
    ASSERT_TRUE(answered) << answered.error().message;
}

inline std::string message_of(const ToolOutcome& o) { return o ? o->result.dump() : o.error().message; }

}  // namespace tavrel::api::agents::tool_peer
