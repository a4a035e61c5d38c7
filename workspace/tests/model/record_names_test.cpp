// Every reader of a record names it the same way when it is given a value of the wrong shape:
// the reader of JSON values, of JSON text, the tracked reader and the reader of the file form
// (YAML) all say "expected struct Request" for a request.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/mock_mcp.hpp"
#include "workspace/model/mock_replies.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/model/outgoing.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/request_settings.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/model/scenario_step.hpp"
#include "workspace/model/scenario_values.hpp"
#include "workspace/model/server.hpp"
#include "workspace/model/server_outgoing.hpp"
#include "workspace/model/server_sections.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace {
namespace {

// Checks that the four readers of T fail on the number 3 naming `expected`.
using Check = void (*)(std::string_view expected);

template <class T>
void every_reader_names(std::string_view expected) {
    const std::string want = "invalid type: integer `3`, expected " + std::string(expected);
    auto value = rec::from_value<T>(Json(3));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, want) << "JSON value";
    auto text = rec::from_text<T>(" 3 ");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, want) << "JSON text";
    rec::Warnings warnings;
    auto tracked = rec::from_value_tracked<T>(Json(3), warnings);
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().message, want) << "tracked";
    auto file = yaml::from_yaml_text<T>("3\n");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, want) << "file form";
}

struct NameRow {
    std::string_view expected;
    Check check;
};

#define ROW(T, text) \
    NameRow { text, &every_reader_names<T> }

TEST(RecordNames, EveryReaderOfARecordNamesItAlike) {
    const NameRow rows[] = {
        // Requests, their parts and folder settings.
        ROW(RequestSettings, "struct RequestSettings"),
        ROW(RepeatUntil, "struct RepeatUntil"),
        ROW(StreamUntil, "struct StreamUntil"),
        ROW(Request, "struct Request"),
        ROW(Example, "struct Example"),
        ROW(OpenApiOperation, "struct OpenApiOperation"),
        ROW(OpenApiSource, "struct OpenApiSource"),
        ROW(OperationFilter, "struct OperationFilter"),
        ROW(FolderMeta, "struct FolderMeta"),
        ROW(SocketOptions, "struct SocketOptions"),
        ROW(SocketIoOptions, "struct SocketIoOptions"),
        ROW(MqttOptions, "struct MqttOptions"),
        ROW(MultipartField, "struct MultipartField"),
        ROW(GraphqlBody, "struct GraphqlBody"),
        ROW(Body, "struct Body"),
        ROW(GrpcOptions, "struct GrpcOptions"),
        ROW(Scripts, "struct Scripts"),
        ROW(KeyValue, "struct KeyValue"),
        ROW(SavedMessage, "struct SavedMessage"),
        ROW(WaitStep, "struct WaitStep"),
        ROW(RepeatStep, "struct RepeatStep"),
        ROW(SendStep, "struct variant ConnectStep::Send"),
        ROW(MessageScript, "struct MessageScript"),
        ROW(WebSocketOptions, "struct WebSocketOptions"),
        ROW(McpOptions, "struct McpOptions"),
        ROW(DnsOptions, "struct DnsOptions"),
        ROW(MqttSubscription, "struct MqttSubscription"),
        // Servers and mocks.
        ROW(ServerTls, "struct ServerTls"),
        ROW(ReplyRule, "struct ReplyRule"),
        ROW(McpPromptArgument, "struct McpPromptArgument"),
        ROW(McpPromptMessage, "struct McpPromptMessage"),
        ROW(McpPromptMock, "struct McpPromptMock"),
        ROW(McpServerConfig, "struct McpServerConfig"),
        ROW(SocketServerConfig, "struct SocketServerConfig"),
        ROW(DnsRecord, "struct DnsRecord"),
        ROW(DnsServerConfig, "struct DnsServerConfig"),
        ROW(TcpProxyConfig, "struct TcpProxyConfig"),
        ROW(Server, "struct Server"),
        ROW(MockStep, "struct MockStep"),
        ROW(MockRoute, "struct MockRoute"),
        ROW(HttpMockConfig, "struct HttpMockConfig"),
        ROW(WsServerConfig, "struct WsServerConfig"),
        ROW(ScheduledMessage, "struct ScheduledMessage"),
        ROW(SseEventTemplate, "struct SseEventTemplate"),
        ROW(SseServerConfig, "struct SseServerConfig"),
        ROW(SocketIoRule, "struct SocketIoRule"),
        ROW(SocketIoScheduled, "struct SocketIoScheduled"),
        ROW(SocketIoServerConfig, "struct SocketIoServerConfig"),
        ROW(McpToolMock, "struct McpToolMock"),
        ROW(McpResourceMock, "struct McpResourceMock"),
        // Load tests.
        ROW(LoadStage, "struct LoadStage"),
        ROW(LoadTarget, "struct LoadTarget"),
        ROW(LoadCapture, "struct LoadCapture"),
        ROW(Threshold, "struct Threshold"),
        ROW(LoadTest, "struct LoadTest"),
        // Scenarios.
        ROW(StepOutput, "struct StepOutput"),
        ROW(StepCheck, "struct StepCheck"),
        ROW(Rule, "struct Rule"),
        ROW(Step, "struct Step"),
        ROW(Scenario, "struct Scenario"),
        ROW(StepValue, "struct StepValue"),
        ROW(Condition, "struct Condition"),
        ROW(Retry, "struct Retry"),
        ROW(Branch, "struct Branch"),
        // Authentication, variables and environments.
        ROW(AwsSigV4Config, "struct AwsSigV4Config"),
        ROW(OAuth1Config, "struct OAuth1Config"),
        ROW(JwtConfig, "struct JwtConfig"),
        ROW(HawkConfig, "struct HawkConfig"),
        ROW(Variable, "struct Variable"),
        ROW(WorkspaceMeta, "struct WorkspaceMeta"),
        ROW(Environment, "struct Environment"),
        ROW(EdgeGridConfig, "struct EdgeGridConfig"),
        ROW(AsapConfig, "struct AsapConfig"),
        ROW(OAuth2Config, "struct OAuth2Config"),
        ROW(BasicAuth, "struct variant Auth::Basic"),
        ROW(ApiKeyAuth, "struct variant Auth::ApiKey"),
        ROW(DigestAuth, "struct variant Auth::Digest"),
        ROW(NtlmAuth, "struct variant Auth::Ntlm"),
        ROW(BearerAuth, "struct variant Auth::Bearer"),
        // Application settings.
        ROW(RequestDefaults, "struct RequestDefaults"),
        ROW(TlsSettings, "struct TlsSettings"),
        ROW(AgentSettings, "struct AgentSettings"),
        ROW(UpdateSettings, "struct UpdateSettings"),
        ROW(Appearance, "struct Appearance"),
        ROW(Settings, "struct Settings"),
        ROW(ManualProxy, "struct variant ProxyMode::Manual"),
        // Outgoing messages of live connections and file streams.
        ROW(WsText, "struct variant WsOutgoing::Text"),
        ROW(WsClose, "struct variant WsOutgoing::Close"),
        ROW(WsBinary, "struct variant WsOutgoing::Binary"),
        ROW(SocketText, "struct variant SocketOutgoing::Text"),
        ROW(SocketPublish, "struct variant SocketOutgoing::Publish"),
        ROW(SocketSubscribe, "struct variant SocketOutgoing::Subscribe"),
        ROW(SocketUnsubscribe, "struct variant SocketOutgoing::Unsubscribe"),
        ROW(SocketEmit, "struct variant SocketOutgoing::Emit"),
        ROW(SocketBinary, "struct variant SocketOutgoing::Binary"),
        ROW(OutgoingText, "struct variant OutgoingMessage::Text"),
        ROW(OutgoingEvent, "struct variant OutgoingMessage::Event"),
        ROW(OutgoingEmit, "struct variant OutgoingMessage::Emit"),
        ROW(OutgoingBinary, "struct variant OutgoingMessage::Binary"),
        ROW(ChunkPublish, "struct variant ChunkMessage::Publish"),
        ROW(ChunkGrpc, "struct variant ChunkMessage::Grpc"),
        ROW(ChunkEmit, "struct variant ChunkMessage::Emit"),
        // Records kept in files of the data folder.
        ROW(RecentWorkspace, "struct RecentWorkspace"),
        ROW(LoadRunRecord, "struct LoadRunRecord"),
        ROW(StoredRun, "struct StoredRun"),
        ROW(StoredRecord, "struct StoredRecord"),
        ROW(LocalState, "struct LocalState"),
        // Load-test results read back from their files.
        ROW(PhaseSummary, "struct PhaseSummary"),
        ROW(TimingSummary, "struct TimingSummary"),
        ROW(MetricsSummary, "struct MetricsSummary"),
        ROW(TargetSummary, "struct TargetSummary"),
        ROW(TimePoint, "struct TimePoint"),
        ROW(LatencySummary, "struct LatencySummary"),
        ROW(ThresholdResult, "struct ThresholdResult"),
        ROW(Summary, "struct Summary"),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        row.check(row.expected);
    }
}

#undef ROW

}  // namespace
}  // namespace tavrel::workspace
