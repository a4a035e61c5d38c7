// The shared pieces of the socket mocks: rule compiling and matching, reply rendering, the bytes
// of the user's messages, the logged form of framed payloads, relay targets, the UDP peer table
// and the WebSocket schedule.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>

#include "servers/core/connections.hpp"
#include "servers/socket/peers.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/schedule.hpp"
#include "servers/socket/serve.hpp"

namespace tavrel::servers::socket {
namespace socket_rules_test {

using workspace::MatchKind;

workspace::ReplyRule rule(MatchKind match, std::string pattern, std::string reply, bool enabled = true,
                          std::optional<std::uint16_t> close = std::nullopt) {
    workspace::ReplyRule r;
    r.match = match;
    r.pattern = std::move(pattern);
    r.reply = std::move(reply);
    r.enabled = enabled;
    r.close = close;
    return r;
}

workspace::ResolveContext vars(std::string name, std::string value) {
    workspace::ResolveContext ctx;
    workspace::VariableLayer layer;
    layer.values[std::move(name)] = std::move(value);
    ctx.layers.push_back(std::move(layer));
    return ctx;
}

TEST(SocketRules, BuildingLeavesOutBadRulesWithOneWarningEachNumberedOverAllRules) {
    const auto set = build_reply_rules(
        {
            rule(MatchKind::regex, "(", "x", false),      // disabled: no note
            rule(MatchKind::regex, "(", "x"),             // 2
            rule(MatchKind::any, "", "bye", true, 1001),  // 3
            rule(MatchKind::any, "", "a", true, 1000),    // accepted
            rule(MatchKind::any, "", "b", true, 3000),    // accepted
            rule(MatchKind::any, "", "c", true, 4999),    // accepted
            rule(MatchKind::any, "", "d", true, 2999),    // 7
            rule(MatchKind::any, "", "e", true, 5000),    // 8
            rule(MatchKind::json, "$.[", "f"),            // 9
        },
        false);
    ASSERT_EQ(set.warnings.size(), 5u);
    EXPECT_TRUE(set.warnings[0].starts_with("Rule 2: invalid regex")) << set.warnings[0];
    EXPECT_EQ(set.warnings[1], "Rule 3: close code 1001 can't be sent; use 1000 or 3000-4999");
    EXPECT_EQ(set.warnings[2], "Rule 7: close code 2999 can't be sent; use 1000 or 3000-4999");
    EXPECT_EQ(set.warnings[3], "Rule 8: close code 5000 can't be sent; use 1000 or 3000-4999");
    EXPECT_TRUE(set.warnings[4].starts_with("Rule 9: ")) << set.warnings[4];
    ASSERT_EQ(set.rules.size(), 3u);
    EXPECT_EQ(set.rules[0].close, 1000);
    EXPECT_TRUE(build_reply_rules({rule(MatchKind::any, "", "x", false)}, false).rules.empty());
}

// Each field of a rule counts, and so do the number and order of the rules.
TEST(SocketRules, RuleListsAreEqualFieldByFieldInOrder) {
    const auto base = rule(MatchKind::contains, "p", "r", true, 4000);
    auto delayed = base;
    delayed.delay_ms = 5;
    auto exact = base;
    exact.match = MatchKind::exact;
    const std::vector<workspace::ReplyRule> one{base};
    const std::pair<std::vector<workspace::ReplyRule>, bool> cases[] = {
        {{rule(MatchKind::contains, "p", "r", true, 4000)}, true},
        {{exact}, false},
        {{rule(MatchKind::contains, "q", "r", true, 4000)}, false},
        {{rule(MatchKind::contains, "p", "s", true, 4000)}, false},
        {{delayed}, false},
        {{rule(MatchKind::contains, "p", "r", true)}, false},
        {{rule(MatchKind::contains, "p", "r", false, 4000)}, false},
        {{}, false},
        {{base, base}, false},
    };
    for (const auto& [other, equal] : cases) EXPECT_EQ(reply_rules_equal(one, other), equal);
    const auto a = rule(MatchKind::any, "", "a"), b = rule(MatchKind::any, "", "b");
    EXPECT_FALSE(reply_rules_equal({a, b}, {b, a}));
    EXPECT_TRUE(reply_rules_equal({}, {}));
}

TEST(SocketRules, HexServersDecodePatternsAndRepliesButNotRegexes) {
    const auto set = build_reply_rules(
        {
            rule(MatchKind::contains, "0x41 42", "0a0B"), rule(MatchKind::regex, "^C+$", "43"),
            rule(MatchKind::any, "", "abc"),     // 3: odd count
            rule(MatchKind::exact, "zz", "00"),  // 4: not hex
        },
        true);
    ASSERT_EQ(set.warnings.size(), 2u);
    EXPECT_EQ(set.warnings[0], "Rule 3: reply Hex needs two digits per byte");
    EXPECT_EQ(set.warnings[1], "Rule 4: pattern 'z' is not a hex digit");
    const auto ab = find_reply_rule(set, "xxABxx", {});
    ASSERT_TRUE(ab);
    EXPECT_EQ(ab->payload, std::string("\x0a\x0b"));
    EXPECT_FALSE(ab->is_text);
    const auto c = find_reply_rule(set, "CCC", {});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->payload, "C");
    EXPECT_FALSE(find_reply_rule(set, "4142", {}));
}

TEST(SocketRules, TheFirstMatchingRuleAnswersWithItsDelayAndClose) {
    auto first = rule(MatchKind::contains, "hi", "first");
    first.delay_ms = 500;
    first.close = 4000;
    const auto set = build_reply_rules({first, rule(MatchKind::any, "", "second")}, false);
    const auto a = find_reply_rule(set, "oh hi", {});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->payload, "first");
    EXPECT_EQ(a->delay_ms, 500u);
    EXPECT_EQ(a->close, 4000);
    EXPECT_EQ(find_reply_rule(set, "other", {})->payload, "second");
    EXPECT_FALSE(find_reply_rule(build_reply_rules({}, false), "x", {}));
}

TEST(SocketRules, RenderingInsertsTheMessageAndReadsItAsJson) {
    struct Case {
        std::string reply;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"you said {{message}}", "hello\r\n", "you said hello"},
        {"{{message.user.name}}", R"({"user":{"name":"Ada"}})", "Ada"},
        {"[{{message.user.name}}]", R"({"user":{"name":null}})", "[]"},
        {"{{message.user}}", R"({"user": {"a": [1, true]}})", R"({"a":[1,true]})"},
        {"[{{message.user}}]", "not json", "[]"},
        {"{{message[-1]}}", "[1, 2, 3]", "3"},
        {"[{{message[5]}}]", "[1, 2, 3]", "[]"},
        {"[{{message.a}}]", R"({"a":1} x)", "[]"},
        {"{{message.a}}{{message.b}}", R"({"a":"x","b":2})", "x2"},
        {"{{messageId}}!", "m", "42!"},
        {"id {{messageId}} {{message}}", "m", "id 42 m"},
        {"{{message", "m", "{{message"},
        {"{{message}} {{message", "m", "m {{message"},
        // A reference inside the message is inserted as it came, never resolved.
        {"echo {{message}}", "{{messageId}}", "echo {{messageId}}"},
        {"{{message}}",
         "\xff"
         "a",
         "\xef\xbf\xbd"
         "a"},
    };
    const auto ctx = vars("messageId", "42");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + " / " + c.message);
        const auto r = render_rule_reply(c.reply, false, c.message, ctx, 0);
        EXPECT_EQ(r.payload, c.expected);
        EXPECT_TRUE(r.is_text);
    }
    const auto greeting = render_rule_reply("0x0a:0b", true, "ignored", ctx, 0);
    EXPECT_EQ(greeting.payload, "\x0a\x0b");
    EXPECT_FALSE(greeting.is_text);
    EXPECT_EQ(render_rule_reply("0a0", true, "", ctx, 0).payload, "");
}

// A reply may reach 32 MiB exactly; a message tag that would pass it stays as written.
TEST(SocketRules, MessageTagsFillAReplyUpTo32MiB) {
    const std::string message(16 << 20, 'm');
    EXPECT_EQ(render_rule_reply("{{message}}{{message}}", false, message, {}, 0).payload.size(), 32u << 20);
    const auto over = render_rule_reply("-{{message}}{{message}}!", false, message, {}, 0).payload;
    EXPECT_EQ(over.size(), 1 + (16u << 20) + std::string_view("{{message}}!").size());
    EXPECT_TRUE(over.ends_with("m{{message}}!"));
}

TEST(SocketRules, PayloadBytesOfEachKindOfMessage) {
    using workspace::OutgoingMessage;
    auto text = ServerMessage::payload_bytes(OutgoingMessage{workspace::OutgoingText{"hi"}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->bytes, "hi");
    EXPECT_TRUE(text->is_text);
    auto bin = ServerMessage::payload_bytes(OutgoingMessage{workspace::OutgoingBinary{"aGk="}});
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->bytes, "hi");
    EXPECT_FALSE(bin->is_text);
    auto bad = ServerMessage::payload_bytes(OutgoingMessage{workspace::OutgoingBinary{"aGk"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Binary payload is not valid base64: ")) << bad.error();
    auto event = ServerMessage::payload_bytes(OutgoingMessage{workspace::OutgoingEvent{"name", "data", "7"}});
    ASSERT_TRUE(event);
    EXPECT_EQ(event->bytes, "data");
    auto emit = ServerMessage::payload_bytes(OutgoingMessage{workspace::OutgoingEmit{"e", "[]", ""}});
    ASSERT_FALSE(emit);
    EXPECT_EQ(emit.error(), "Only Socket.IO servers emit events: send text or binary data");
}

TEST(SocketRules, LoggedFrameKeepsLineEndingsAndNeverThePrefix) {
    using workspace::Framing;
    using workspace::LineEnding;
    struct Case {
        Framing framing;
        LineEnding ending;
        bool is_text;
        std::string expected;
    };
    const Case cases[] = {
        {Framing::line, LineEnding::none, false, "hi\n"},
        {Framing::line, LineEnding::cr_lf, false, "hi\r\n"},
        {Framing::raw, LineEnding::lf, true, "hi\n"},
        {Framing::raw, LineEnding::none, true, "hi"},
        {Framing::raw, LineEnding::cr_lf, false, "hi"},
        {Framing::length_prefixed, LineEnding::cr_lf, true, "hi\r\n"},
        {Framing::length_prefixed, LineEnding::lf, false, "hi"},
    };
    for (const auto& c : cases) EXPECT_EQ(SocketFraming::encode(c.framing, c.ending, "hi", c.is_text), c.expected);
}

TEST(SocketRules, RelayTargets) {
    struct Case {
        std::string target;
        bool upstream_tls;
        std::string address;  // "" when it fails
        std::string host;
        bool tls;
    };
    const Case cases[] = {
        {"  example.com:9000 ", false, "example.com:9000", "example.com", false},
        {"tls://example.com:9000", false, "example.com:9000", "example.com", true},
        {"tcp://127.0.0.1:80", true, "127.0.0.1:80", "127.0.0.1", true},
        {"[::1]:9000", false, "[::1]:9000", "::1", false},
    };
    for (const auto& c : cases) {
        workspace::TcpProxyConfig config;
        config.target = c.target;
        config.upstream_tls = c.upstream_tls;
        const auto t = parse_target_address(config);
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(t->address, c.address);
        EXPECT_EQ(t->host, c.host);
        EXPECT_EQ(t->tls, c.tls);
    }
    workspace::TcpProxyConfig empty;
    empty.target = "  ";
    EXPECT_EQ(parse_target_address(empty).error(), "Set the target (host:port) the relay connects clients to");
    workspace::TcpProxyConfig no_port;
    no_port.target = "example.com";
    EXPECT_TRUE(parse_target_address(no_port).error().starts_with("Invalid target: "))
        << parse_target_address(no_port).error();
    workspace::TcpProxyConfig http;
    http.target = "http://example.com:80";
    EXPECT_TRUE(parse_target_address(http).error().starts_with("Invalid target: "));
}

TEST(SocketRules, ClientCloseReasons) {
    EXPECT_EQ(describe_client_close(std::nullopt, ""), "closed by the client");
    EXPECT_EQ(describe_client_close(1001, ""), "closed by the client (1001)");
    EXPECT_EQ(describe_client_close(1000, "bye"), "closed by the client (1000 bye)");
}

TEST(SocketRules, RuleNotesAreLoggedOncePerDistinctText) {
    std::mutex m;
    std::vector<TrafficEntry> log;
    ServerEvents events([&](ServerEvent e) {
        std::lock_guard lock(m);
        if (auto* t = std::get_if<TrafficEntry>(&e)) log.push_back(*t);
    });
    workspace::WsServerConfig ws;
    ws.rules = {rule(MatchKind::regex, "(", "x")};
    auto known = note_rule_warnings(ws, events, {});
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(known.empty());
    ws.mode = workspace::ReplyMode::rules;
    known = note_rule_warnings(ws, events, known);
    known = note_rule_warnings(ws, events, known);
    ASSERT_EQ(log.size(), 1u);
    ws.rules.push_back(rule(MatchKind::regex, "[", "y"));
    known = note_rule_warnings(ws, events, known);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].summary.starts_with("Rule 2: ")) << log[1].summary;
    EXPECT_EQ(log[1].kind, TrafficKind::error);
    EXPECT_FALSE(log[1].peer);
    EXPECT_EQ(events.stats().errors, 2u);
}

// A TCP server's rules are read as hex when its encoding is; the UDP server's are compiled, and
// every warning logged, at each call whatever its mode.
TEST(SocketRules, TcpAndUdpRuleNotesFollowThePayloadEncoding) {
    std::mutex m;
    std::vector<std::string> log;
    ServerEvents events([&](ServerEvent e) {
        std::lock_guard lock(m);
        if (auto* t = std::get_if<TrafficEntry>(&e)) log.push_back(t->summary);
    });
    workspace::SocketServerConfig tcp;
    tcp.mode = workspace::ReplyMode::rules;
    tcp.rules = {rule(MatchKind::any, "", "abc")};  // a text reply; as hex, an odd count of digits
    EXPECT_TRUE(note_rule_warnings(tcp, events, {}).empty());
    tcp.encoding = workspace::PayloadEncoding::hex;
    const auto known = note_rule_warnings(tcp, events, {});
    EXPECT_EQ(known, (std::vector<std::string>{"Rule 1: reply Hex needs two digits per byte"}));
    EXPECT_EQ(log, known);

    log.clear();
    auto udp = tcp;
    udp.mode = workspace::ReplyMode::echo;
    udp.rules.push_back(rule(MatchKind::any, "", "0a"));
    for (int call = 0; call < 2; ++call) {
        const auto set = note_rule_warnings(udp, events);
        EXPECT_TRUE(set.hex);
        ASSERT_EQ(set.rules.size(), 1u);
        EXPECT_EQ(set.warnings, known);
    }
    EXPECT_EQ(log, (std::vector<std::string>{known[0], known[0]}));
    EXPECT_EQ(events.stats().errors, 3u);
}

TEST(ConnectionTable, SendsAreRefusedWhenNoOneCanTakeThem) {
    ConnectionTable<QueuedMessage> table;
    StopToken server;
    const QueuedMessage hi{"hi", true};
    EXPECT_EQ(table.send(std::nullopt, hi), SendReply(std::unexpected("No client is connected")));
    EXPECT_EQ(table.send(7, hi), SendReply(std::unexpected("Connection #7 is closed")));
    auto bell = std::make_shared<core::runtime::Doorbell>();
    auto slow = table.register_connection(1, server, bell);
    auto fast = table.register_connection(2, server, bell);
    for (std::size_t i = 0; i < outgoing_queue_size; ++i) ASSERT_EQ(table.send(1, hi), SendReply(1u));
    EXPECT_EQ(table.send(1, hi),
              SendReply(std::unexpected("Not sent: client #1 is not reading (256 messages are still waiting)")));
    EXPECT_EQ(table.send(std::nullopt, hi), SendReply(1u));
    std::optional<QueuedMessage> taken;
    EXPECT_EQ(fast.queue.try_receive(taken), core::runtime::Receiver<QueuedMessage>::Poll::value);
    // A second registration under one number ends the first queue.
    auto again = table.register_connection(2, server, bell);
    EXPECT_EQ(fast.queue.try_receive(taken), core::runtime::Receiver<QueuedMessage>::Poll::closed);
    table.unregister(2);
    EXPECT_EQ(again.queue.try_receive(taken), core::runtime::Receiver<QueuedMessage>::Poll::closed);
    EXPECT_EQ(table.send(2, hi), SendReply(std::unexpected("Connection #2 is closed")));
    table.close(1);
    EXPECT_TRUE(slow.handle.token.cancelled());
    EXPECT_FALSE(server.cancelled());
    table.close(99);  // unknown: nothing happens
}

// What a connection's loop takes from its entry: the user's close wins over a message queued
// before it, the server's stop ends the close wait of every connection and says so, and an entry
// that has left the table ends its queue once what it held is taken.
TEST(ConnectionTable, AConnectionsWaitsEndOnTheUsersCloseTheServersStopAndTheEndOfItsQueue) {
    boost::asio::io_context io;
    auto finish = [&](auto task) {
        auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        io.restart();
        io.run();
        return done.get();
    };
    ConnectionTable<QueuedMessage> table;
    StopToken server;
    auto bell = std::make_shared<core::runtime::Doorbell>();
    Registration one(table, 1, bell, server.child());
    Registration two(table, 2, bell, server.child());
    Registration three(table, 3, bell, server.child());
    EXPECT_FALSE(one.outgoing_ready());
    ASSERT_EQ(table.send(1, {"queued", true}), SendReply(1u));
    EXPECT_TRUE(one.outgoing_ready());
    table.close(1);
    EXPECT_TRUE(std::holds_alternative<Closing>(finish(one.next_outgoing())));
    EXPECT_EQ(one.close_reason(), "closed by you");
    EXPECT_FALSE(two.handle().token.cancelled());

    ASSERT_EQ(table.send(3, {"last", true}), SendReply(1u));
    three.leave();
    EXPECT_EQ(table.send(3, {"late", true}), SendReply(std::unexpected("Connection #3 is closed")));
    auto last = finish(three.next_outgoing());
    ASSERT_TRUE(std::holds_alternative<QueuedMessage>(last));
    EXPECT_EQ(std::get<QueuedMessage>(last).payload, "last");
    EXPECT_TRUE(three.outgoing_ready());
    EXPECT_TRUE(std::holds_alternative<QueueEnded>(finish(three.next_outgoing())));

    auto two_waits = boost::asio::co_spawn(io, two.handle().close_requested(), boost::asio::use_future);
    auto three_waits = boost::asio::co_spawn(io, three.handle().close_requested(), boost::asio::use_future);
    io.restart();
    io.poll();
    EXPECT_EQ(two_waits.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(two.outgoing_ready());
    server.cancel();
    ASSERT_TRUE(two.handle().token.cancelled() && three.handle().token.cancelled());
    io.run();
    two_waits.get();
    three_waits.get();
    EXPECT_EQ(two.close_reason(), "server stopped");
    EXPECT_TRUE(std::holds_alternative<Closing>(finish(two.next_outgoing())));
}

struct PeerLog {
    std::mutex m;
    std::vector<TrafficEntry> entries;
    std::chrono::steady_clock::time_point now{};
    std::size_t count(TrafficKind k) {
        std::lock_guard lock(m);
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [&](auto& e) { return e.kind == k; }));
    }
    // Events whose entries land here; with `own_clock` the log's window follows `now` too.
    static ServerEvents events(const std::shared_ptr<PeerLog>& log, bool own_clock = false) {
        auto sink = [log](ServerEvent e) {
            std::lock_guard lock(log->m);
            if (auto* t = std::get_if<TrafficEntry>(&e)) log->entries.push_back(*t);
        };
        if (!own_clock) return ServerEvents(sink);
        return ServerEvents(sink, [log] { return log->now; });
    }
};

TEST(UdpPeers, OneClientPerAddressUntilItIsIdleForFiveMinutes) {
    auto log = std::make_shared<PeerLog>();
    auto events = PeerLog::events(log);
    UdpPeerTable peers(events, [log] { return log->now; });
    const auto a = touch_peer(peers, "127.0.0.1:5000");
    EXPECT_EQ(touch_peer(peers, "127.0.0.1:5000"), a);
    const auto b = touch_peer(peers, "127.0.0.1:5001");
    EXPECT_NE(a, b);
    EXPECT_EQ(log->count(TrafficKind::open), 2u);
    EXPECT_EQ(log->entries[0].summary, "#1 connected from 127.0.0.1:5000");
    log->now += std::chrono::seconds(299);
    touch_peer(peers, "127.0.0.1:5001");
    log->now += std::chrono::seconds(1);
    forget_idle_peers(peers);  // a: 300 s silent, b: 1 s
    ASSERT_EQ(log->count(TrafficKind::close), 1u);
    EXPECT_EQ(log->entries.back().summary, "Disconnected: idle for 5 minutes");
    EXPECT_EQ(log->entries.back().conn, a);
    const auto again = touch_peer(peers, "127.0.0.1:5000");
    EXPECT_GT(again, b);
    forget_peer(peers, "127.0.0.1:9", "forgotten by you");  // unknown: nothing
    EXPECT_EQ(log->count(TrafficKind::close), 1u);
    EXPECT_EQ(peers.address_of(b), "127.0.0.1:5001");
    EXPECT_EQ(events.stats().connections_open, 2u);
}

TEST(UdpPeers, AFullTableForgetsTheHundredLeastActive) {
    auto log = std::make_shared<PeerLog>();
    auto events = PeerLog::events(log);
    UdpPeerTable peers(events, [log] { return log->now; });
    for (std::size_t i = 0; i < udp_peer_capacity; ++i) {
        log->now += std::chrono::milliseconds(1);
        touch_peer(peers, "10.0.0.1:" + std::to_string(10000 + i));
    }
    // The oldest one speaks again, so it is no longer among the least active.
    touch_peer(peers, "10.0.0.1:10000");
    EXPECT_EQ(peers.size(), udp_peer_capacity);
    touch_peer(peers, "10.0.0.2:1");
    EXPECT_EQ(peers.size(), udp_peer_capacity - udp_peers_forgotten_at_once + 1);
    EXPECT_TRUE(peers.address_of(1));
    EXPECT_FALSE(peers.address_of(2));
    EXPECT_FALSE(peers.address_of(101));
    EXPECT_TRUE(peers.address_of(102));
    EXPECT_EQ(events.stats().connections_open, peers.size());
    EXPECT_EQ(events.stats().connections_total, udp_peer_capacity + 1);
}

// A full table of clients all heard at the same moment (`first`, then `filler(i)` until it is
// full), one more client heard: the addresses still in the table.
std::set<std::string> kept_after_one_more(std::vector<std::string> first,
                                          const std::function<std::string(std::size_t)>& filler) {
    auto log = std::make_shared<PeerLog>();
    auto events = PeerLog::events(log);
    UdpPeerTable peers(events, [log] { return log->now; });
    for (const auto& a : first) touch_peer(peers, a);
    for (std::size_t i = 0; peers.size() < udp_peer_capacity; ++i) touch_peer(peers, filler(i));
    touch_peer(peers, "10.250.0.1:1");
    EXPECT_EQ(peers.size(), udp_peer_capacity - udp_peers_forgotten_at_once + 1);
    std::set<std::string> kept;
    for (const auto& [a, conn] : peers.clients()) kept.insert(a);
    return kept;
}

TEST(UdpPeers, EquallyActiveClientsAreForgottenInAddressOrder) {
    // The 100 forgotten are the lowest addresses, IPv4 before IPv6, each compared by its numbers
    // (10.0.0.9 before 10.0.0.10, 2001:db8::9:1 before 2001:db8::10:1, though not by their text)
    // and then by port.
    const auto v4 = kept_after_one_more({"[::1]:1", "10.0.0.9:2", "10.0.0.9:10"}, [](std::size_t i) {
        return fmt::format("10.{}.{}.{}:7", 1 + i / 65536, i / 256 % 256, i % 256);
    });
    for (const char* gone : {"10.0.0.9:2", "10.0.0.9:10", "10.1.0.0:7", "10.1.0.97:7"})  // the 98th IPv4 client
        EXPECT_FALSE(v4.contains(gone)) << gone;
    for (const char* stays : {"10.1.0.98:7", "10.1.0.100:7", "[::1]:1"}) EXPECT_TRUE(v4.contains(stays)) << stays;

    const auto v6 = kept_after_one_more({"[2001:db8::10:1]:7", "[2001:db8::9:1]:7"},
                                        [](std::size_t i) { return fmt::format("[2001:db8:1::{:x}]:7", i); });
    for (const char* gone : {"[2001:db8::9:1]:7", "[2001:db8::10:1]:7", "[2001:db8:1::61]:7"})  // the 98th other
        EXPECT_FALSE(v6.contains(gone)) << gone;
    EXPECT_TRUE(v6.contains("[2001:db8:1::62]:7"));
}

TEST(UdpPeers, OpenAndCloseEntriesStayWithinTheLogBudget) {
    // Forged source addresses must not flood the log: past the per-second budget the peers'
    // entries are left out, while the counters still count every one.
    auto log = std::make_shared<PeerLog>();
    auto events = PeerLog::events(log, true);
    UdpPeerTable peers(events, [log] { return log->now; });
    for (int i = 0; i < 1500; ++i) touch_peer(peers, "10.0.0.3:" + std::to_string(i + 1));
    EXPECT_EQ(log->count(TrafficKind::open), 1000u);
    EXPECT_EQ(events.stats().connections_total, 1500u);
    log->now += std::chrono::seconds(1);
    peers.forget_all("server stopped");
    EXPECT_EQ(log->count(TrafficKind::close), 1000u);
    EXPECT_EQ(events.stats().connections_open, 0u);
}

TEST(WsSchedule, TimersKeepTheirPhaseAndSkipMissedPeriods) {
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point t0{};
    auto msg = [](std::string text, std::uint64_t every, bool enabled = true) {
        workspace::ScheduledMessage m;
        m.message = std::move(text);
        m.every_ms = every;
        m.enabled = enabled;
        return m;
    };
    const std::vector<workspace::ScheduledMessage> list = {msg("a", 1000), msg("b", 1500), msg("off", 10, false)};
    auto s = WsSchedule::build(list, t0);
    EXPECT_EQ(s.next_due(), t0 + 1000ms);
    EXPECT_EQ(s.take_due(t0 + 999ms), std::vector<std::string>{});
    EXPECT_EQ(s.take_due(t0 + 1000ms), std::vector<std::string>{"a"});
    EXPECT_EQ(s.take_due(t0 + 1500ms), std::vector<std::string>{"b"});
    EXPECT_EQ(s.take_due(t0 + 2000ms), std::vector<std::string>{"a"});
    EXPECT_EQ(s.take_due(t0 + 3000ms), (std::vector<std::string>{"a", "b"}));
    // A long pause gives one message per timer, then the timers go on from now.
    EXPECT_EQ(s.take_due(t0 + 60s), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.next_due(), t0 + 61s);
    s.update(list, t0 + 60500ms);  // unchanged: the phase stays
    EXPECT_EQ(s.next_due(), t0 + 61s);
    auto changed = list;
    changed[0].message = "A";
    s.update(changed, t0 + 60500ms);
    EXPECT_EQ(s.next_due(), t0 + 61500ms);
    // 0 means the shortest period; there is no longest but the one that keeps a due time from
    // wrapping (2^40 ms).
    for (const auto& [every, period] : {std::pair{0, 10ms}, {9, 10ms}, {10, 10ms}, {11, 11ms}}) {
        SCOPED_TRACE(every);
        EXPECT_EQ(WsSchedule::build({msg("x", every)}, t0).next_due(), t0 + period);
    }
    EXPECT_EQ(WsSchedule::build({msg("d", 172'800'000)}, t0).next_due(), t0 + 48h);
    auto slow = WsSchedule::build({msg("y", std::numeric_limits<std::uint64_t>::max())}, t0);
    EXPECT_EQ(slow.next_due(), t0 + std::chrono::milliseconds(std::uint64_t{1} << 40));
    EXPECT_FALSE(WsSchedule::build({msg("z", 5, false)}, t0).next_due());
}

}  // namespace socket_rules_test
}  // namespace tavrel::servers::socket
