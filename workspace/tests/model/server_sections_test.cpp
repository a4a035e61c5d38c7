#include "workspace/model/server_sections.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <string>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace server_sections_test {

using testsupport::parse;

template <class T>
std::string error_of(std::string_view text) {
    auto r = T::from_value(parse(text));
    workspace::testing::expect_tracked_same(parse(text), r);
    return r ? std::string("<ok>") : r.error().text();
}

struct Case {
    std::string_view input;
    std::string_view error;  // "<ok>": reads
};

template <class T>
void expect_messages(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(error_of<T>(c.input), c.error);
    }
}

template <class T>
T read(std::string_view text) {
    auto r = T::from_value(parse(text));
    workspace::testing::expect_tracked_same(parse(text), r);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
    return r ? *r : T{};
}

// Five sections answer whether they hold their default themselves; the TLS, HTTP mock, SSE and
// DNS sections have no such predicate and are compared with a default-built section where the
// writer decides.
template <class T>
concept answers_is_default = requires(const T& t) {
    { t.is_default() } -> std::same_as<bool>;
};
static_assert(answers_is_default<WsServerConfig> && answers_is_default<SocketServerConfig> &&
              answers_is_default<TcpProxyConfig> && answers_is_default<SocketIoServerConfig> &&
              answers_is_default<McpServerConfig>);
static_assert(!answers_is_default<ServerTls> && !answers_is_default<HttpMockConfig> &&
              !answers_is_default<SseServerConfig> && !answers_is_default<DnsServerConfig>);

// Every section reads {} and [] as its default, which carries the two non-empty paths and the
// length prefix of 2.
TEST(ServerSections, EmptyObjectAndEmptyArrayGiveTheDefaults) {
    for (std::string_view empty : {"{}", "[]"}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(read<ServerTls>(empty), ServerTls{});
        EXPECT_EQ(read<HttpMockConfig>(empty), HttpMockConfig{});
        EXPECT_TRUE(read<TcpProxyConfig>(empty).is_default());
        EXPECT_EQ(read<DnsServerConfig>(empty), DnsServerConfig{});
        EXPECT_EQ(read<SseServerConfig>(empty), SseServerConfig{});
        EXPECT_TRUE(read<WsServerConfig>(empty).is_default());
        EXPECT_EQ(read<SocketServerConfig>(empty).length_bytes, 2);
        EXPECT_EQ(read<SocketIoServerConfig>(empty).path, "/socket.io/");
        EXPECT_EQ(read<McpServerConfig>(empty).path, "/mcp");
        EXPECT_EQ(read<McpServerConfig>(empty), McpServerConfig::default_config());
    }
    const auto mcp = McpServerConfig::default_config();
    EXPECT_EQ(mcp.path, "/mcp");
    EXPECT_TRUE(mcp.server_name.empty() && mcp.version.empty() && mcp.instructions.empty());
    EXPECT_TRUE(mcp.tools.empty() && mcp.resources.empty() && mcp.prompts.empty());
    EXPECT_FALSE(mcp.cors);
}

TEST(ServerSections, ConfigurationReadersAGiveTheExactMessages) {
    expect_messages<ServerTls>({
        {R"([true, "a", "b", 1])", "invalid length 4, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct ServerTls"},
        {"null", "invalid type: null, expected struct ServerTls"},
    });
    expect_messages<HttpMockConfig>({
        {R"({"fallback": "proxy"})", "<ok>"},
        {R"({"fallback": {"proxy": null}})", "<ok>"},
        {R"({"fallback": "Proxy"})", "unknown variant `Proxy`, expected `notFound` or `proxy`"},
        {R"({"fallback": {}})", "invalid value: map, expected map with a single key"},
        {R"({"fallback": {"proxy": null, "notFound": null}})", "invalid value: map, expected map with a single key"},
        {R"({"fallback": {"proxy": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"fallback": 1})", "invalid type: integer `1`, expected string or map"},
        {R"({"fallback": null})", "invalid type: null, expected string or map"},
        {R"({"proxyUrl": null})", "invalid type: null, expected a string"},
        {R"({"cors": 1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"routes": null})", "invalid type: null, expected a sequence"},
        {R"({"routes": [{"status": 70000}]})", "invalid value: integer `70000`, expected u16"},
        {"[[], \"notFound\", \"\", false, 1]", "invalid length 5, expected fewer elements in array"},
    });
    expect_messages<TcpProxyConfig>({
        {R"({"delayMs": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"delayMs": 2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"delayMs": 18446744073709551615})", "<ok>"},
        {R"(["h:1", false, 0, 0, 0, 0, 0])", "invalid length 7, expected fewer elements in array"},
    });
    expect_messages<DnsServerConfig>({
        {R"({"records": [{"ttl": 4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
        {R"([[], "", 1])", "invalid length 3, expected fewer elements in array"},
    });
    expect_messages<SseServerConfig>({
        {"true", "invalid type: boolean `true`, expected struct SseServerConfig"},
        {R"({"events": [5]})", "invalid type: integer `5`, expected struct SseEventTemplate"},
        {R"([[], 0, false, 0, false, 1])", "invalid length 6, expected fewer elements in array"},
    });
    // Unknown keys are skipped and keys are case-sensitive.
    EXPECT_EQ(read<SseServerConfig>(R"({"interval": 5, "intervalMS": 6})").interval_ms, 0u);
    const auto tls = read<ServerTls>(R"([true, "cert.pem"])");
    EXPECT_TRUE(tls.enabled);
    EXPECT_EQ(tls.cert_path, "cert.pem");
    EXPECT_EQ(tls.key_path, "");
}

TEST(ServerSections, ConfigurationReadersBGiveTheExactMessages) {
    expect_messages<McpServerConfig>({
        {R"({"path": null})", "invalid type: null, expected a string"},
        {R"({"tools": null})", "invalid type: null, expected a sequence"},
        {"1", "invalid type: integer `1`, expected struct McpServerConfig"},
        {R"(["", "", "", [], [], [], "/mcp", false, 1])", "invalid length 9, expected fewer elements in array"},
    });
    expect_messages<SocketServerConfig>({
        {R"({"lengthBytes": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"lengthBytes": -1})", "invalid value: integer `-1`, expected u8"},
        {R"({"lengthBytes": 2.0})", "invalid type: floating point `2.0`, expected u8"},
        {R"({"framing": "lengthprefixed"})",
         "unknown variant `lengthprefixed`, expected one of `raw`, `line`, `lengthPrefixed`"},
        {R"({"encoding": "base64"})", "unknown variant `base64`, expected `text` or `hex`"},
        {R"({"lineEnding": "crlf"})", "unknown variant `crlf`, expected one of `none`, `lf`, `crLf`"},
        {R"(["echo", "", [], "text", "raw", 2, "none", 0])", "invalid length 8, expected fewer elements in array"},
        {R"(["echo", "", [], "text", "raw", 300, "none", 0])", "invalid value: integer `300`, expected u8"},
    });
    expect_messages<WsServerConfig>({
        {R"({"mode": "Echo"})", "unknown variant `Echo`, expected one of `echo`, `rules`, `manual`, `discard`"},
        {R"({"mode": {"rules": true}})", "invalid type: boolean `true`, expected unit"},
        {R"({"mode": 2})", "invalid type: integer `2`, expected string or map"},
        {R"({"schedule": [{}]})", "missing field `everyMs`"},
        {R"(["echo", "", [], [], 1])", "invalid length 5, expected fewer elements in array"},
    });
    expect_messages<SocketIoServerConfig>({
        {R"({"greetingArgs": [1, 2]})", "invalid type: sequence, expected a string"},
        {R"({"schedule": [["news"]]})", "invalid length 3, expected struct SocketIoScheduled with 5 elements"},
    });

    EXPECT_EQ(read<WsServerConfig>(R"({"mode": {"rules": null}})").mode, ReplyMode::rules);
    EXPECT_EQ(read<McpServerConfig>(R"({"path": ""})").path, "");  // only an absent path takes "/mcp"
    EXPECT_EQ(read<SocketServerConfig>(R"({"lengthBytes": 0})").length_bytes, 0);
    const auto sock = read<SocketServerConfig>(R"(["echo", "hello"])");
    EXPECT_EQ(sock.greeting, "hello");
    EXPECT_EQ(sock.length_bytes, 2);
}

// What a section writes, for the sections whose omission rules are not "left out at default".
TEST(ServerSections, WritesKeysByTheirOwnRules) {
    struct Written {
        Json value;
        std::string_view expected;
    };
    ServerTls tls_on;
    tls_on.enabled = true;
    ServerTls tls_cert;
    tls_cert.cert_path = "c.pem";
    HttpMockConfig http;
    http.fallback = MockFallback::proxy;
    TcpProxyConfig relay;
    relay.upstream_tls = true;
    SocketServerConfig sock;
    sock.length_bytes = 0;
    sock.encoding = PayloadEncoding::hex;
    const Written cases[] = {
        {rec::to_value(tls_on), R"({"enabled":true})"},
        {rec::to_value(tls_cert), R"({"enabled":false,"certPath":"c.pem"})"},
        {rec::to_value(http), R"({"routes":[],"fallback":"proxy"})"},
        {rec::to_value(relay), R"({"target":"","upstreamTls":true})"},
        {rec::to_value(sock), R"({"encoding":"hex","lengthBytes":0})"},
        {rec::to_value(SocketIoServerConfig{}), R"({})"},
        {rec::to_value(McpServerConfig{}), R"({})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.expected);
}

TEST(ServerSections, DefaultPredicatesCompareExactly) {
    SocketIoServerConfig sio;
    EXPECT_TRUE(sio.is_default());
    sio.path = "/socket.io";  // no final slash
    EXPECT_FALSE(sio.is_default());
    McpServerConfig mcp;
    mcp.path = "/MCP";
    EXPECT_FALSE(mcp.is_default());
    SocketServerConfig sock;
    sock.length_bytes = 0;
    EXPECT_FALSE(sock.is_default());
    sock.length_bytes = 2;
    EXPECT_TRUE(sock.is_default());
    McpServerConfig tool;
    tool.tools.push_back(McpToolMock{});  // an element at its defaults still makes a difference
    EXPECT_FALSE(tool.is_default());
}

// Close codes are read as any u16 so saved definitions load; the server refuses the ones it may
// not send, naming the rule and the code.
TEST(ServerSections, CloseCodesThatCannotBeSentAreNamed) {
    const auto ws = read<WsServerConfig>(
        R"({"rules": [{"close": 1000}, {"close": 1005}, {}, {"close": 4999}, {"close": 5000}, {"close": 0}]})");
    EXPECT_EQ(ws.close_code_problems(),
              (std::vector<std::string>{"websocket.rules[1].close must be 1000 or 3000-4999 (got 1005)",
                                        "websocket.rules[4].close must be 1000 or 3000-4999 (got 5000)",
                                        "websocket.rules[5].close must be 1000 or 3000-4999 (got 0)"}));
    struct Code {
        std::uint16_t code;
        bool sendable;
    };
    constexpr Code codes[] = {{999, false},  {1000, true},  {1001, false}, {1004, false},
                              {1005, false}, {1006, false}, {1015, false}, {2999, false},
                              {3000, true},  {4999, true},  {5000, false}, {65535, false}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(is_sendable_close_code(c.code), c.sendable);
    }
}

TEST(ServerSections, SseLintAsksForIdsWhenTheStreamClosesAfterTheLastEvent) {
    auto event = [](std::string id) {
        SseEventTemplate e;
        e.data = "x";
        e.id = std::move(id);
        return e;
    };
    struct Case {
        std::vector<std::string> ids;
        bool close, repeat;
        std::string_view problem;
    };
    const Case cases[] = {
        {{"1", "2", " "},
         true,
         false,
         "Close after the last event: give the last event an id, or clients that reconnect get the events after the "
         "last id again"},
        {{"", ""},
         true,
         false,
         "Close after the last event: give the events an id, or clients that reconnect get them all again"},
        {{"", ""}, true, true, ""},
        {{"1", "2"}, true, false, ""},
        {{"", ""}, false, false, ""},
    };
    for (const auto& c : cases) {
        SseServerConfig config;
        for (const auto& id : c.ids) config.events.push_back(event(id));
        config.close_after_last = c.close;
        config.repeat = c.repeat;
        const auto problems = config.lint();
        if (c.problem.empty()) EXPECT_TRUE(problems.empty());
        else EXPECT_EQ(problems, std::vector<std::string>{std::string(c.problem)});
    }
}

}  // namespace server_sections_test
}  // namespace tavrel::workspace
