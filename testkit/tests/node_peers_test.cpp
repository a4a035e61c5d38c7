// The WebSocket echo and the event stream seen by node's own clients: npm ws (servers'
// peers-ws) and npm eventsource 3.x (servers' peers), plain and over TLS with the test CA.
#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::PracticePeer;
using testing::run;
using testing::shell_quote;

// A module folder of the servers' test peers (installed by scripts/bootstrap), or "" without it.
std::string node_module(const std::string& peers, const std::string& name) {
    const auto dir =
        std::filesystem::path(testing::peers_dir()) / "../../../servers/tests" / peers / "node_modules" / name;
    return std::filesystem::exists(dir / "package.json") ? std::filesystem::canonical(dir).string() : std::string();
}

std::string node(const PracticePeer& peer, bool tls, const std::string& script, const std::string& module,
                 const std::string& url) {
    const std::string ca = tls ? "NODE_EXTRA_CA_CERTS=" + shell_quote(peer.ca_path()) + " " : "";
    return run(ca + "timeout 60 node " + testing::peers_dir() + "/" + script + " " + shell_quote(module) + " " +
               shell_quote(url) + " 2>&1")
        .text;
}

TEST(PracticeNodePeers, WsEchoesAndClosesWithBye) {
    const auto ws = node_module("peers-ws", "ws");
    if (ws.empty() || run("node --version").status != 0) GTEST_SKIP() << "node or npm ws missing";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        PracticePeer peer(tls);
        auto url = peer.url("/ws");
        url.replace(0, 4, "ws");
        EXPECT_EQ(node(peer, tls, "ws_echo.cjs", ws, url),
                  "protocol chat\ntext welcome\ntext hello\nclosed 4000 bye\n");
    }
}

TEST(PracticeNodePeers, EventSourceReadsIdsAndTicks) {
    const auto es = node_module("peers", "eventsource");
    if (es.empty() || run("node --version").status != 0) GTEST_SKIP() << "node or npm eventsource missing";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        PracticePeer peer(tls);
        EXPECT_EQ(node(peer, tls, "sse_events.cjs", es, peer.url("/sse?count=3&interval=0")),
                  "message 0 \"{\\\"n\\\":0}\"\n"
                  "tick 1 \"line one 1\\nline two\"\n"
                  "message 2 \"{\\\"n\\\":2}\"\n");
    }
}

}  // namespace
}  // namespace tavrel::testkit
