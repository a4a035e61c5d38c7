#pragma once
// What the WebSocket, TCP and UDP mocks share about answering: reply rules compiled once per
// definition and tried in order, replies and greetings rendered into bytes ({{message}} inserts
// the incoming message unchanged, {{message.path}} reads it as JSON), the bytes of a message the
// user sends, the form in which a framed payload is logged, and the rule notes of the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "formats/match/text_matcher.hpp"
#include "servers/core/traffic.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/mock_replies.hpp"
#include "workspace/model/server_sections.hpp"
#include "workspace/model/server_outgoing.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers::socket {

struct CompiledRule {
    // The bytes decoded from hex, or the reply text as configured, rendered anew for every match.
    std::string reply;
    formats::match::TextMatcher matcher;
    std::uint64_t delay_ms = 0;
    std::optional<std::uint16_t> close;
};

struct CompiledRules {
    std::vector<CompiledRule> rules;    // the enabled rules that compiled, in list order
    std::vector<std::string> warnings;  // one text per rule left out
    bool hex = false;                   // compiled from hex digits: replies are sent as they are
};

// Never fails: a rule that cannot be used becomes a warning ("Rule 2: ...").
CompiledRules build_reply_rules(const std::vector<workspace::ReplyRule>& rules, bool hex);

// Same length and, rule by rule, the same match, pattern, reply, delay, close and enabled.
bool reply_rules_equal(const std::vector<workspace::ReplyRule>& a, const std::vector<workspace::ReplyRule>& b);

struct RuleReply {
    std::string payload;
    bool is_text = true;
    std::uint64_t delay_ms = 0;
    std::optional<std::uint16_t> close;
};

// The reply of the first rule that matches the whole message; none when no rule matches.
std::optional<RuleReply> find_reply_rule(const CompiledRules& rules, std::string_view message,
                                         const workspace::ResolveContext& variables);

// A reply or greeting: hex digits decoded (an unparsable text gives no bytes), or a template in
// which {{message}} tags take the incoming message and the rest goes to the variables.
RuleReply render_rule_reply(std::string_view reply, bool hex, std::string_view message,
                            const workspace::ResolveContext& variables, std::uint64_t delay_ms);

struct Payload {
    std::string bytes;
    bool is_text = true;
};
// A message the user sends through a running server.
struct ServerMessage {
    // The bytes of a text, binary or event message; an emit, or bad base64, is an error text.
    static std::expected<Payload, std::string> payload_bytes(const workspace::OutgoingMessage& message);
};

// The framing of a socket server's payloads.
struct SocketFraming {
    // How an outgoing payload shows in the log of a framed socket: with its line ending, never
    // with its length prefix.
    static std::string encode(workspace::Framing framing, workspace::LineEnding ending, std::string_view payload,
                              bool is_text);
};

// The WebSocket and TCP servers' rule notes: when the mode is rules, logs each warning of the
// rules (hex for a TCP server whose encoding is hex, never for WebSocket) that was not in
// `previous`, as a server-wide error; gives the warnings of this definition for the next
// comparison (none in any other mode).
std::vector<std::string> note_rule_warnings(const workspace::WsServerConfig& config, const ServerEvents& events,
                                            const std::vector<std::string>& previous);
std::vector<std::string> note_rule_warnings(const workspace::SocketServerConfig& config, const ServerEvents& events,
                                            const std::vector<std::string>& previous);
// The UDP server's rules, whatever its mode (hex when its encoding is), with every warning of
// this compilation logged as a server-wide error.
CompiledRules note_rule_warnings(const workspace::SocketServerConfig& config, const ServerEvents& events);

// Where a TCP relay connects its clients: "host:port", "tcp://host:port" or "tls://host:port".
struct RelayTarget {
    std::string host;     // an IPv6 literal without brackets
    std::string address;  // "host:port", "[::1]:port"
    std::uint16_t port = 0;
    bool tls = false;  // the tls scheme or `upstreamTls`
};
std::expected<RelayTarget, std::string> parse_target_address(const workspace::TcpProxyConfig& config);

// The close reason of a client's Close frame: "closed by the client (1000 bye)".
std::string describe_client_close(std::optional<std::uint16_t> code, std::string_view reason);

}  // namespace tavrel::servers::socket
