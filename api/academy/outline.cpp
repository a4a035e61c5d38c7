#include "api/academy/outline.hpp"

#include <array>

namespace tavrel::api::academy {

namespace {
constexpr OutlineLesson kWelcome[] = {
    {"how-it-works", "00-welcome/01-how-it-works.md"},
    {"first-request", "00-welcome/02-first-request.md"},
    {"save-your-work", "00-welcome/03-save-your-work.md"},
};
constexpr OutlineLesson kNetworks[] = {
    {"ip-addresses-and-ports", "01-networks/01-ip-addresses-and-ports.md"},
    {"clients-and-servers", "01-networks/02-clients-and-servers.md"},
    {"tcp-and-udp", "01-networks/03-tcp-and-udp.md"},
    {"latency-and-ping", "01-networks/04-latency-and-ping.md"},
};
constexpr OutlineLesson kDns[] = {
    {"names-to-addresses", "02-dns/01-names-to-addresses.md"},
    {"dns-record-types", "02-dns/02-record-types.md"},
    {"ttl-and-caching", "02-dns/03-ttl-and-caching.md"},
    {"resolvers-and-doh", "02-dns/04-resolvers-and-doh.md"},
};
constexpr OutlineLesson kHttp[] = {
    {"requests-and-responses", "03-http/01-requests-and-responses.md"},
    {"http-methods", "03-http/02-methods.md"},
    {"status-codes", "03-http/03-status-codes.md"},
    {"http-headers", "03-http/04-headers.md"},
    {"where-the-time-goes", "03-http/05-where-the-time-goes.md"},
};
constexpr OutlineLesson kData[] = {
    {"query-params", "04-data/01-query-params.md"},
    {"path-params", "04-data/02-path-params.md"},
    {"json-bodies", "04-data/03-json-bodies.md"},
    {"forms-and-uploads", "04-data/04-forms-and-uploads.md"},
    {"content-negotiation", "04-data/05-content-negotiation.md"},
    {"fake-data", "04-data/06-fake-data.md"},
};
constexpr OutlineLesson kAuth[] = {
    {"authn-vs-authz", "05-auth/01-authn-vs-authz.md"},
    {"basic-and-api-keys", "05-auth/02-basic-and-api-keys.md"},
    {"bearer-and-jwt", "05-auth/03-bearer-and-jwt.md"},
    {"oauth-client-credentials", "05-auth/04-oauth-client-credentials.md"},
    {"cookies-and-sessions", "05-auth/05-cookies-and-sessions.md"},
    {"challenge-auth", "05-auth/06-digest-and-ntlm.md"},
    {"signed-requests", "05-auth/07-signed-requests.md"},
};
constexpr OutlineLesson kTls[] = {
    {"what-https-protects", "06-tls/01-what-https-protects.md"},
    {"certificates-and-chains", "06-tls/02-certificates-and-chains.md"},
    {"fixing-trust-errors", "06-tls/03-fixing-trust-errors.md"},
    {"http2-and-http3", "06-tls/04-http2-and-http3.md"},
};
constexpr OutlineLesson kOrganize[] = {
    {"environments-and-variables", "07-organize/01-environments-and-variables.md"},
    {"secret-variables", "07-organize/02-secret-variables.md"},
    {"folders-and-inheritance", "07-organize/03-folders-and-inheritance.md"},
    {"import-and-export", "07-organize/04-import-and-export.md"},
};
constexpr OutlineLesson kTesting[] = {
    {"your-first-test", "08-testing/01-your-first-test.md"},
    {"chaining-requests", "08-testing/02-chaining-requests.md"},
    {"runner-and-data-files", "08-testing/03-runner-and-data-files.md"},
    {"repeat-until", "08-testing/04-repeat-until.md"},
    {"contract-checks", "08-testing/05-contract-checks.md"},
    {"filter-responses", "08-testing/06-filter-responses.md"},
    {"script-power-tools", "08-testing/07-script-power-tools.md"},
};
constexpr OutlineLesson kBeyondRest[] = {
    {"graphql-queries", "09-beyond-rest/01-graphql-queries.md"},
    {"graphql-variables-schema", "09-beyond-rest/02-graphql-variables-schema.md"},
    {"grpc-protobuf", "09-beyond-rest/03-grpc-protobuf.md"},
    {"grpc-streaming", "09-beyond-rest/04-grpc-streaming.md"},
    {"graphql-subscriptions", "09-beyond-rest/05-graphql-subscriptions.md"},
};
constexpr OutlineLesson kRealtime[] = {
    {"why-realtime", "10-realtime/01-why-realtime.md"},
    {"websocket-basics", "10-realtime/02-websocket.md"},
    {"server-sent-events", "10-realtime/03-server-sent-events.md"},
    {"mqtt-pubsub", "10-realtime/04-mqtt.md"},
    {"socketio", "10-realtime/05-socketio.md"},
    {"websocket-workflows", "10-realtime/06-websocket-workflows.md"},
};
constexpr OutlineLesson kSockets[] = {
    {"tcp-streams", "11-sockets/01-tcp-streams.md"},
    {"tcp-framing", "11-sockets/02-framing.md"},
    {"udp-datagrams", "11-sockets/03-udp-datagrams.md"},
    {"tcp-relay", "11-sockets/04-relay.md"},
};
constexpr OutlineLesson kMocking[] = {
    {"why-mock", "12-mocking/01-why-mock.md"},
    {"build-a-mock", "12-mocking/02-build-a-mock.md"},
    {"mock-templates", "12-mocking/03-dynamic-answers.md"},
    {"mock-failures", "12-mocking/04-delays-errors-cors.md"},
    {"mock-from-spec", "12-mocking/05-mock-from-a-spec.md"},
    {"examples-to-mocks", "12-mocking/06-examples-to-mocks.md"},
    {"websocket-mock", "12-mocking/07-websocket-mock.md"},
};
constexpr OutlineLesson kPerformance[] = {
    {"latency-percentiles", "13-performance/01-latency-and-percentiles.md"},
    {"first-load-test", "13-performance/02-first-load-test.md"},
    {"load-thresholds", "13-performance/03-users-rate-thresholds.md"},
    {"breaking-point", "13-performance/04-compare-and-breaking-point.md"},
};
constexpr OutlineLesson kAutomate[] = {
    {"tavrel-command-line", "14-automate/01-tavrel-command-line.md"},
    {"tests-in-ci", "14-automate/02-tests-in-ci.md"},
    {"ai-agents-mcp", "14-automate/03-ai-agents-mcp.md"},
};
constexpr OutlineLesson kMcp[] = {
    {"why-mcp", "15-mcp/01-why-mcp.md"},
    {"call-an-mcp-server", "15-mcp/02-call-an-mcp-server.md"},
    {"test-mcp-servers", "15-mcp/03-test-mcp-servers.md"},
    {"build-an-mcp-server", "15-mcp/04-build-an-mcp-server.md"},
    {"mcp-safety", "15-mcp/05-mcp-safety.md"},
};
constexpr OutlineLesson kCapstone[] = {
    {"release-checklist", "16-capstone/01-plan-the-release.md"},
    {"ship-it", "16-capstone/02-ship-it.md"},
};

constexpr OutlineUnit kUnits[] = {
    {"00-welcome", "welcome", "Welcome to Bootcamp", "first-contact", "First Contact", "#4A90C2", kWelcome},
    {"01-networks", "networks", "How networks talk", "packet-pioneer", "Packet Pioneer", "#2F8F8B", kNetworks},
    {"02-dns", "dns", "DNS: the internet's address book", "dns-detective", "DNS Detective", "#7A5CC4", kDns},
    {"03-http", "http", "HTTP basics", "status-sage", "Status Sage", "#3A9A5B", kHttp},
    {"04-data", "data", "Sending data", "payload-pro", "Payload Pro", "#D99A2B", kData},
    {"05-auth", "auth", "Identity & auth", "token-tamer", "Token Tamer", "#C9A227", kAuth},
    {"06-tls", "tls", "Secure transport", "tls-guardian", "TLS Guardian", "#2F6F73", kTls},
    {"07-organize", "organize", "Organized like a pro", "workspace-architect", "Workspace Architect", "#4F5DB8",
     kOrganize},
    {"08-testing", "testing", "Testing APIs", "test-pilot", "Test Pilot", "#2A9DB5", kTesting},
    {"09-beyond-rest", "beyond-rest", "Beyond REST: GraphQL & gRPC", "query-crafter", "Query Crafter", "#B8478F",
     kBeyondRest},
    {"10-realtime", "realtime", "Real-time: WebSocket, SSE, MQTT, Socket.IO", "stream-surfer", "Stream Surfer",
     "#2E6FB5", kRealtime},
    {"11-sockets", "sockets", "Raw sockets: TCP & UDP", "socket-smith", "Socket Smith", "#B8683A", kSockets},
    {"12-mocking", "mocking", "Mocking APIs", "mock-master", "Mock Master", "#8A4F9E", kMocking},
    {"13-performance", "performance", "Performance & load testing", "load-legend", "Load Legend", "#C4453A",
     kPerformance},
    {"14-automate", "automate", "Automate: CLI, CI and AI agents", "automation-ace", "Automation Ace", "#4E6A8C",
     kAutomate},
    {"15-mcp", "mcp", "MCP: tools for AI agents", "context-connector", "Context Connector", "#8A4B7C", kMcp},
    {"16-capstone", "capstone", "Capstone: Ship it", "graduate", "Graduate", "#5B3FA8", kCapstone},
};

constexpr std::string_view kWithoutLab[] = {"how-it-works", "why-mock",   "latency-percentiles", "ai-agents-mcp",
                                            "why-mcp",      "mcp-safety", "release-checklist"};

}  // namespace

const CourseOutline& shipped_outline() {
    static const CourseOutline outline{kUnits, kWithoutLab, 3,
                                       OutlineTotals{.lessons = 80,
                                                     .questions = 240,
                                                     .labs = 73,
                                                     .labs_with_servers = 57,
                                                     .lab_servers = 62,
                                                     .http = 41,
                                                     .tcp_udp = 7,
                                                     .dns = 5,
                                                     .websocket = 3,
                                                     .relays = 2,
                                                     .sse = 1,
                                                     .mcp = 2,
                                                     .socketio = 1,
                                                     .practice_plain = 10,
                                                     .practice_tls = 3,
                                                     .practice_grpc = 2}};
    return outline;
}

}  // namespace tavrel::api::academy
