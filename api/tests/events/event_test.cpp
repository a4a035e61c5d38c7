#include "api/events/event.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "api/events/live_opened.hpp"
#include "api/grpc/events.hpp"
#include "api/results/academy.hpp"
#include "api/results/grpc.hpp"
#include "api/results/load.hpp"
#include "api/results/send.hpp"
#include "api/live/events.hpp"
#include "api/live/file_stream.hpp"
#include "api/mcp/events.hpp"
#include "api/send/response_body.hpp"
#include "api/send/sse_events.hpp"
#include "api/tools/net_records.hpp"
#include "core/json/write.hpp"
#include "engine/dns/result.hpp"

namespace tavrel::api::events {
namespace {

TEST(ApiEventText, ApplicationStateEvents) {
    struct Case {
        ApiEvent event;
        std::string_view text;
    };
    const Case cases[] = {
        {VariablesChanged{}, R"({"type":"variablesChanged"})"},
        {QuitRequested{2, true}, R"({"type":"quitRequested","running":2,"loadTest":true})"},
        {WorkspaceChanged{}, R"({"type":"workspaceChanged","paths":[]})"},
        {OpenUrl{"https://a/\"q\"\\"}, R"({"type":"openUrl","url":"https://a/\"q\"\\"})"},
        {RunnerEvent{"r1", results::RunStartedEvent{"A", 2, 1}, false},
         R"({"type":"runner","runId":"r1","event":{"type":"started","name":"A","total":2,"iterations":1}})"},
        {RunnerEvent{"r1", results::RunStartedEvent{"A", 2, 1}, true},
         R"({"type":"runner","runId":"r1","event":{"type":"started","name":"A","total":2,"iterations":1},)"
         R"("agent":true})"},
        {ServerEvent{"s1", Json::object({{"type", "stopped"}})},
         R"({"type":"server","runId":"s1","event":{"type":"stopped"}})"},
        {GrpcEvent{"g", {Json::object({{"type", "end"}})}},
         R"({"type":"grpc","sessionId":"g","event":{"type":"end"}})"},
        {ConsoleChanged{ConsoleEvent{ConsoleCleared{}}}, R"({"type":"console","event":{"type":"cleared"}})"},
        {Batch{}, R"({"type":"batch","events":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialize(c.event), c.text);
    }
    EXPECT_EQ(serialize(VariablesChanged{}).size(), 27u);
}

// The inner events of a run, written as the front end reads them: the keys in this order, the
// optional keys of a result left out at their defaults, "step" only on a scenario run's rows.
TEST(ApiEventText, RunnerInnerEvents) {
    results::RunResult request;
    request.iteration = 1;
    request.path = "users/list";
    request.name = "List";
    request.method = "GET";
    request.url = "http://127.0.0.1:9/u";
    request.status = 200;
    request.duration_ms = 1.5;
    request.size = 12;
    request.tests = {{"ok", true, false, std::nullopt}};
    request.console = {{results::LogLevel::warn, "w"}};
    request.seq = 3;
    request.exchange = std::make_shared<const results::RunDetails>();  // never written

    results::RunResult step;
    step.path = "s";
    step.name = "Retry";
    step.passed = false;
    step.skipped = true;
    step.skip_reason = "off";
    step.attempts = 2;
    step.error = "boom";
    step.script_errors = {"x"};
    step.unresolved = {"v"};
    step.step = results::StepInfo{"0/1", results::StepRowKind::for_each, 1, "n", {{"k", "v", true}, {"p", "q", false}}};

    results::RunSummary summary;
    summary.name = "A";
    summary.environment = "dev";
    summary.per_iteration = {{1, 2, 1, 0, 3, 1, 4.5}};
    summary.omitted = 7;

    struct Case {
        results::RunnerEventBody event;
        std::string_view text;
    };
    const Case cases[] = {
        {results::RunStartedEvent{"A", 0, 100000}, R"({"type":"started","name":"A","total":0,"iterations":100000})"},
        {results::RunResultEvent{request},
         R"({"type":"result","result":{"iteration":1,"path":"users/list","name":"List","kind":"http",)"
         R"("method":"GET","url":"http://127.0.0.1:9/u","status":200,"durationMs":1.5,"size":12,)"
         R"("tests":[{"name":"ok","passed":true,"skipped":false,"error":null}],)"
         R"("console":[{"level":"warn","message":"w"}],"error":null,"scriptErrors":[],"unresolved":[],)"
         R"("passed":true,"skipped":false,"seq":3}})"},
        {results::RunResultEvent{step},
         R"({"type":"result","result":{"iteration":0,"path":"s","name":"Retry","kind":"http","method":"",)"
         R"("url":"","status":null,"durationMs":null,"size":null,"tests":[],"console":[],"error":"boom",)"
         R"("scriptErrors":["x"],"unresolved":["v"],"passed":false,"skipped":true,"skipReason":"off",)"
         R"("attempts":2,"seq":0,"step":{"path":"0/1","kind":"forEach","depth":1,"note":"n",)"
         R"("saved":[{"key":"k","value":"v","secret":true},{"key":"p","value":"q"}]}}})"},
        {results::RunAsk{"otp", "", true}, R"({"type":"ask","variable":"otp","message":"","secret":true})"},
        {results::RunAsk{"v", "Value?", false}, R"({"type":"ask","variable":"v","message":"Value?","secret":false})"},
        {results::RunFinished{},
         R"({"type":"finished","summary":{"name":"","environment":null,"startedAt":0.0,"durationMs":0.0,)"
         R"("iterations":0,"requests":0,"failed":0,"skipped":0,"testsPassed":0,"testsFailed":0,)"
         R"("testsSkipped":0,"stopped":false,"bailed":false,"error":null,"passed":false,"perIteration":[],)"
         R"("omitted":0}})"},
        {results::RunFinished{summary},
         R"({"type":"finished","summary":{"name":"A","environment":"dev","startedAt":0.0,"durationMs":0.0,)"
         R"("iterations":0,"requests":0,"failed":0,"skipped":0,"testsPassed":0,"testsFailed":0,)"
         R"("testsSkipped":0,"stopped":false,"bailed":false,"error":null,"passed":false,)"
         R"("perIteration":[{"iteration":1,"requests":2,"failed":1,"skipped":0,"testsPassed":3,)"
         R"("testsFailed":1,"durationMs":4.5}],"omitted":7}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = serialize(RunnerEvent{"r", c.event, false});
        EXPECT_EQ(text, R"({"type":"runner","runId":"r","event":)" + std::string(c.text) + "}");
        // What was written reads back as the same event (the exchange aside, which never travels).
        auto back = rec::from_value<results::RunnerEventBody>(Json::parse(c.text));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(rec::to_value(*back).dump(), c.text);
    }
}

// A kind whose inner event its owner writes from a record carries that record's form whole under
// "event", beside the kind's id.
TEST(ApiEventText, OwnersRecordsTravelWhole) {
    struct Case {
        ApiEvent event;
        std::string_view text;
    };
    const Case cases[] = {
        {WsEvent{"c", rec::hold(live::WsEventRecord{live::WsClosedEvent{1000, "bye", false, std::nullopt}})},
         R"({"type":"ws","connId":"c","event":{"type":"closed","code":1000,"reason":"bye","byClient":false}})"},
        {SocketEvent{"c", rec::hold(live::SocketEventRecord{live::SocketClosedEvent{"Disconnected", true}})},
         R"({"type":"socket","connId":"c","event":{"type":"closed","reason":"Disconnected","byClient":true}})"},
        {SseEvent{"c", rec::hold(send::SseEventRecord{send::SseClosedEvent{"done"}})},
         R"({"type":"sse","connId":"c","event":{"type":"closed","reason":"done"}})"},
        {GrpcEvent{"g", rec::hold(grpc::GrpcEventRecord{live::LiveErrorEvent{"boom"}})},
         R"({"type":"grpc","sessionId":"g","event":{"type":"error","message":"boom"}})"},
        {McpEvent{"m", rec::hold(mcp::McpEventRecord{mcp::McpClosedEvent{"gone"}})},
         R"({"type":"mcp","connId":"m","event":{"type":"closed","reason":"gone"}})"},
        {FileStreamEvent{"f", rec::hold(live::FileStreamEventRecord{live::FileStreamProgress{10, 2, 1, 10, 20}})},
         R"({"type":"fileStream","connId":"f","event":{"type":"progress","sent":10,"messages":2,"pass":1,)"
         R"("position":10,"total":20}})"},
        {ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{1, 2.5, 64, std::nullopt}})},
         R"({"type":"tool","runId":"t","event":{"type":"pingReply","seq":1,"ms":2.5,"ttl":64,"error":null}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialize(c.event), c.text);
    }
}

TEST(ApiEventText, BatchWritesEachEventWhole) {
    results::ConsoleRecord line{3, 10, results::ConsoleSource::user, "a/b",
                                results::ConsoleLog{results::LogLevel::debug, "x"}};
    Batch batch;
    batch.events.emplace_back(ConsoleChanged{ConsoleEvent{ConsoleLineAdded{line}}});
    batch.events.emplace_back(WsEvent{"c1", {Json::object({{"type", "closed"}})}});
    EXPECT_EQ(serialize(batch),
              R"({"type":"batch","events":[{"type":"console","event":{"type":"line","line":{"id":3,"at":10,)"
              R"("source":"user","request":"a/b","item":{"type":"log","level":"debug","message":"x"}}}},)"
              R"({"type":"ws","connId":"c1","event":{"type":"closed"}}]})");
}

TEST(ApiEventText, SettingsAreWrittenAsTheSettingsFileHoldsThem) {
    workspace::Settings s;
    s.proxy = workspace::ManualProxy{"http://p:3128", "localhost"};
    Json event = to_value(SettingsChanged{s});
    EXPECT_EQ(event["settings"], s.to_value());
    EXPECT_EQ(event["settings"]["proxy"].dump(), R"({"mode":"manual","url":"http://p:3128","bypass":"localhost"})");
}

TEST(ApiEventText, BadUtf8IsReplacedNotRefused) {
    EXPECT_EQ(serialize(OpenUrl{"a\xff"
                                "b"}),
              "{\"type\":\"openUrl\",\"url\":\"a\xEF\xBF\xBD"
              "b\"}");
}

// The text is the one the desktop's event sink hands to the page, byte for byte: floats in their
// shortest round-trip digits without a "+" or a padded exponent, and a broken UTF-8 sequence as
// one U+FFFD for its well-formed start, the byte after it kept.
TEST(ApiEventText, IsTheTextThePageReceives) {
    struct Case {
        ApiEvent event;
        std::string_view text;
    };
    const Case cases[] = {
        {ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{1, 1e20, std::nullopt, std::nullopt}})},
         R"({"type":"tool","runId":"t","event":{"type":"pingReply","seq":1,"ms":1e20,"ttl":null,"error":null}})"},
        {ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{2, 1e-7, std::nullopt, std::nullopt}})},
         R"({"type":"tool","runId":"t","event":{"type":"pingReply","seq":2,"ms":1e-7,"ttl":null,"error":null}})"},
        {ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{3, 1.0, std::nullopt, std::nullopt}})},
         R"({"type":"tool","runId":"t","event":{"type":"pingReply","seq":3,"ms":1.0,"ttl":null,"error":null}})"},
        {OpenUrl{"a\xE2\x82"
                 "x"},
         "{\"type\":\"openUrl\",\"url\":\"a\xEF\xBF\xBD"
         "x\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serialize(c.event), c.text);
    }
}

// The writer's text for each kind is the compact text of the event's JSON value, byte for byte:
// escapes, control characters, non-ASCII and broken UTF-8 in texts and keys of every depth,
// floats that are not finite, optional keys, the agent flag, nested batches and the settings.
TEST(ApiEventText, TheOnePassWriterWritesTheTextOfTheEventsValue) {
    results::RunResult result;
    result.name = "Liste \"ü\" \t\x01";
    result.url = "http://127.0.0.1:9/\xC3\xA9\xE2\x82";
    result.duration_ms = std::nan("");
    result.status = 500;
    result.tests = {{"\u00e9 ok", false, false, std::string("expected \"1\"\n\x7f")}};
    result.console = {{results::LogLevel::error, "日本語 \\ /"}};
    results::RunSummary summary;
    summary.name = "S\r";
    summary.environment = "prod";
    summary.started_at = 1735689600123.5;
    summary.duration_ms = std::numeric_limits<double>::infinity();
    workspace::Settings settings;
    settings.proxy = workspace::ManualProxy{"http://p:3128", "localhost,\"x\""};
    settings.history_limit = 7;
    const results::ConsoleRecord line{3, -20, results::ConsoleSource::runner, "a/\u2028b",
                                      results::ConsoleLog{results::LogLevel::info, "\x1f\xff"}};
    Batch inner;
    inner.events.emplace_back(VariablesChanged{});
    inner.events.emplace_back(OpenUrl{"x"});
    Batch batch;
    batch.events.emplace_back(ConsoleChanged{ConsoleEvent{ConsoleLineAdded{line}}});
    batch.events.emplace_back(std::move(inner));
    batch.events.emplace_back(WorkspaceChanged{{"a b/ç.yaml", "\"q\""}});
    const ApiEvent cases[] = {
        VariablesChanged{},
        QuitRequested{4294967295u, false},
        WorkspaceChanged{},
        OpenUrl{"https://h/\"\\\b\f\n\r\t\x02 ✓ \xF0\x9F\x98\x80 \xed\xa0\x80"},
        RunnerEvent{"r\"1", results::RunResultEvent{result}, false},
        RunnerEvent{"r2", results::RunFinished{summary}, true},
        ServerEvent{"s", Json::object({{"typé", "tr\"affic"}, {"n", -1.5}, {"nan", nullptr}})},
        SseEvent{"c",
                 rec::hold(send::SseEventRecord{send::SseMessageEvent{{"ünï", "da\nta", std::nullopt, 10}, 2.25}})},
        ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{1, 1e-7, std::nullopt, "a\"b"}})},
        SettingsChanged{settings},
        SettingsChanged{},
        batch,
        Batch{},
    };
    for (const auto& event : cases) {
        const std::string expected = json::write_compact(to_value(event));
        SCOPED_TRACE(expected);
        std::string out = "kept";
        ASSERT_TRUE(event.serialize(out));
        EXPECT_EQ(out, "kept" + expected);
        EXPECT_EQ(serialize(event), expected);
    }
}

// The answer read back as the record that `choice` names at `index` and written again.
template <class Choice, std::size_t... I>
Json reread_as(std::size_t index, const Json& answer, std::index_sequence<I...>) {
    using Fn = Json (*)(const Json&);
    static constexpr Fn table[] = {+[](const Json& v) {
        auto read = rec::from_value<std::variant_alternative_t<I, typename Choice::choice_type>>(v);
        return read ? rec::to_value(*read) : Json("unreadable: " + read.error().message);
    }...};
    return table[index](answer);
}

template <class Choice>
Json reread_as(std::size_t index, const Json& answer) {
    return reread_as<Choice>(index, answer,
                             std::make_index_sequence<std::variant_size_v<typename Choice::choice_type>>{});
}

// An agent's send carries its method's answer under "result" as the method wrote it, beside
// "kind"; the answer is the record the kind names in the wire types (read back as that record it
// is written the same).
TEST(ApiEventText, AnAgentSendCarriesItsMethodsAnswerByKind) {
    workspace::Request request;
    request.name = "List";
    request.url = "http://127.0.0.1:9/users";
    results::SendResult http;
    http.response_id = "r1";
    http.meta.status = 404;
    http.unresolved = {"token"};
    engine::dns::DnsQueryResult dns;
    dns.rcode = "NXDOMAIN";
    dns.server = "127.0.0.1:53";
    dns.notes = {"no answer"};
    results::GrpcInvokeResult grpc;
    grpc.status.name = "NOT_FOUND";
    grpc.status.code = 5;
    grpc.notes = {"a note"};
    struct Case {
        std::string_view kind;
        Json answer;
    };
    const Case cases[] = {{"http", rec::to_value(http)}, {"dns", rec::to_value(dns)}, {"grpc", rec::to_value(grpc)}};
    const auto& names = results::AgentSendAnswer::variant_names;
    ASSERT_EQ(std::size(cases), names.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Built as the send tools build it, from the method's JSON answer.
        const ApiEvent event{
            AgentEvent{results::ResponseEvent{"Users/list.yaml", request, std::string(c.kind), {c.answer}}}};
        EXPECT_EQ(serialize(event),
                  R"({"type":"agent","event":{"type":"response","path":"Users/list.yaml","request":)" +
                      rec::to_value(request).dump() + R"(,"kind":")" + std::string(c.kind) + R"(","result":)" +
                      c.answer.dump() + "}}");
        const auto index = static_cast<std::size_t>(std::find(names.begin(), names.end(), c.kind) - names.begin());
        ASSERT_LT(index, names.size());
        EXPECT_EQ(reread_as<results::AgentSendAnswer>(index, c.answer), c.answer);
        // Any other record of the choice reads it differently.
        for (std::size_t other = 0; other < names.size(); ++other)
            if (other != index)
                EXPECT_NE(reread_as<results::AgentSendAnswer>(other, c.answer), c.answer) << names[other];
    }
}

// An agent's send and a connection it opened keep their method's record, not a JSON value made
// for the event, and write the bytes the method's JSON answer gave: a success, answers that report
// an error, one whose secrets were replaced, and both forms of a connection's opening.
TEST(ApiEventText, AnAgentsAnswersAreTheirRecordsWrittenAsTheirJson) {
    workspace::Request request;
    request.name = "List \"all\"";
    request.url = "http://127.0.0.1:9/users";
    results::SendResult ok;
    ok.response_id = "r1";
    ok.meta.status = 200;
    ok.meta.status_text = "OK";
    ok.meta.headers = {{"content-type", "application/json"}};
    ok.timing.total_ms = 0.1 + 0.2;
    ok.body.text = R"({"id":1,"name":"A\\b\n"})";
    ok.body.pretty = "{\n  \"id\": 1\n}";
    ok.body.size = 24;
    ok.unresolved = {"token"};
    results::SendResult failed;
    failed.response_id = "r2";
    failed.meta.status = 500;
    failed.meta.status_text = "Internal Server Error";
    failed.body.text = "boom";
    failed.body.decode_warning = "not UTF-8";
    results::SendResult redacted;
    redacted.response_id = "r3";
    redacted.meta.status = 200;
    redacted.meta.headers = {{"authorization", "Bearer \u2022\u2022\u2022\u2022\u2022\u2022"}};
    redacted.meta.request.headers = {{"x-api-key", "\u2022\u2022\u2022\u2022\u2022\u2022"}};
    redacted.body.text = "token=\u2022\u2022\u2022\u2022\u2022\u2022";
    engine::dns::DnsQueryResult nxdomain;
    nxdomain.rcode = "NXDOMAIN";
    nxdomain.server = "127.0.0.1:53";
    nxdomain.duration_ms = 1e-7;
    results::GrpcInvokeResult not_found;
    not_found.status.name = "NOT_FOUND";
    not_found.status.code = 5;
    not_found.status.message = "no \"pet\"";
    not_found.warnings = {"could not decode"};
    results::HandshakeResult handshake;
    handshake.meta.status = 101;
    handshake.unresolved = {"host"};
    const results::ConnectionInfo tcp{"tcp", "127.0.0.1:9", "127.0.0.1:50000", std::nullopt, {}};

    // Each event beside its JSON value as the producers built it before.
    const auto response = [&](std::string_view kind, auto answer, Json old_answer) {
        Json old{{"type", "agent"},
                 {"event",
                  {{"type", "response"},
                   {"path", "Users/list.yaml"},
                   {"request", rec::to_value(request)},
                   {"kind", kind},
                   {"result", std::move(old_answer)}}}};
        ApiEvent e{AgentEvent{results::ResponseEvent{"Users/list.yaml", request, std::string(kind),
                                                     rec::hold_as<results::AgentSendAnswer>(answer)}}};
        return std::pair{std::move(e), std::move(old)};
    };
    const auto stream = [&](auto opened) {
        Json old{{"type", "agent"},
                 {"event",
                  {{"type", "stream"},
                   {"path", nullptr},
                   {"request", rec::to_value(request)},
                   {"connId", "agent-conn-1"},
                   {"opened", rec::to_value(opened)}}}};
        ApiEvent e{AgentEvent{
            results::StreamEvent{std::nullopt, request, "agent-conn-1", rec::hold_as<results::StreamOpened>(opened)}}};
        return std::pair{std::move(e), std::move(old)};
    };
    std::vector<std::pair<std::string_view, std::pair<ApiEvent, Json>>> cases;
    cases.emplace_back("success", response("http", ok, send::send_result_json(ok)));
    cases.emplace_back("error status", response("http", failed, send::send_result_json(failed)));
    cases.emplace_back("redacted", response("http", redacted, send::send_result_json(redacted)));
    cases.emplace_back("dns error", response("dns", nxdomain, rec::to_value(nxdomain)));
    cases.emplace_back("grpc error", response("grpc", not_found, rec::to_value(not_found)));
    cases.emplace_back("websocket open", stream(handshake));
    cases.emplace_back("socket open", stream(tcp));
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const auto& [event, old] = c;
        EXPECT_EQ(serialize(event), json::write_compact(old));
        EXPECT_EQ(to_value(event), old);
        const auto& body = static_cast<const results::AgentEventVariant&>(std::get<AgentEvent>(event).event);
        if (const auto* r = std::get_if<results::ResponseEvent>(&body)) {
            const bool kept = r->result.record_as<results::SendResult>() ||
                              r->result.record_as<engine::dns::DnsQueryResult>() ||
                              r->result.record_as<results::GrpcInvokeResult>();
            EXPECT_TRUE(kept) << "the answer is the method's record";
        } else {
            const auto& s = std::get<results::StreamEvent>(body);
            EXPECT_TRUE(s.opened.record_as<results::HandshakeResult>() ||
                        s.opened.record_as<results::ConnectionInfo>());
        }
    }
    // Only the record it was made with is there.
    const results::ResponseEvent dns{std::nullopt, request, "dns", rec::hold_as<results::AgentSendAnswer>(nxdomain)};
    EXPECT_EQ(dns.result.record_as<results::SendResult>(), nullptr);
    ASSERT_NE(dns.result.record_as<engine::dns::DnsQueryResult>(), nullptr);
    EXPECT_EQ(dns.result.record_as<engine::dns::DnsQueryResult>()->rcode, "NXDOMAIN");
}

// A live connection an agent opened carries what the connection reported, as its method wrote
// it; the course's update carries the update record whole.
TEST(ApiEventText, ReportsTravelAsTheirOwnersWroteThem) {
    workspace::Request request;
    request.name = "Feed";
    results::HandshakeResult handshake;
    handshake.meta.status = 101;
    handshake.unresolved = {"host"};
    const results::ConnectionInfo tcp{"tcp", "127.0.0.1:9", "127.0.0.1:50000", std::nullopt, {}};
    for (const Json& opened : {rec::to_value(handshake), rec::to_value(tcp)}) {
        SCOPED_TRACE(opened.dump());
        const ApiEvent event{AgentEvent{results::StreamEvent{std::nullopt, request, "agent-conn-1", {opened}}}};
        EXPECT_EQ(serialize(event), R"({"type":"agent","event":{"type":"stream","path":null,"request":)" +
                                        rec::to_value(request).dump() + R"(,"connId":"agent-conn-1","opened":)" +
                                        opened.dump() + "}}");
    }
    EXPECT_EQ(reread_as<results::StreamOpened>(0, rec::to_value(handshake)), rec::to_value(handshake));
    EXPECT_EQ(reread_as<results::StreamOpened>(1, rec::to_value(tcp)), rec::to_value(tcp));

    results::AcademyUpdate update;
    update.progress.xp = 120;
    update.progress.rank = "Apprentice";
    EXPECT_EQ(serialize(ApiEvent{AcademyUpdated{rec::hold(update)}}),
              R"({"type":"academy","update":)" + rec::to_value(update).dump() + "}");
}

// A load run's summary is written straight to text with its event, through the summary's value
// form, with the bytes of its JSON value: every threshold metric and comparison, every figure
// group, a figure without a value, the widened cpu figure, and the keys left out while none.
TEST(ApiEventText, ALoadRunsSummaryIsWrittenWithTheBytesOfItsValue) {
    static_assert(
        requires(std::string & out, const workspace::Summary& s) { workspace::SummaryValueCodec::append(out, s); },
        "the summary's value form appends its own text");
    workspace::MetricsSummary totals;
    totals.requests = 120;
    totals.errors = 3;
    totals.error_rate = 2.5;
    totals.rps = 0.1 + 0.2;
    totals.bytes_in = 1u << 20;
    totals.bytes_out = 512;
    totals.latency = {1, 2.5, 3, 4, 5, 6, 7, 1e21};
    totals.status_codes = {{200, 117}, {503, 3}};
    totals.error_kinds = {{"timeout", 2}, {"connect \"refused\"", 1}};
    totals.dropped = 4;
    totals.connections = 8;
    totals.timing.connect = {120, 0.5, 0.4, 0.9, 1.2, 2};
    totals.timing.ttfb = {120, 10, 9, 20, 30, 40};
    totals.timing.server.p99 = std::numeric_limits<double>::quiet_NaN();
    totals.capture_misses = 1;
    workspace::MetricsSummary idle;
    idle.latency.p50 = std::numeric_limits<double>::quiet_NaN();
    idle.latency.max = std::numeric_limits<double>::infinity();

    workspace::Summary summary;
    summary.started_at = 1767225600123.5;
    summary.duration_ms = 30000;
    summary.totals = totals;
    summary.targets = {{"List", "Users/list.yaml", totals}, {"Idle \u00e9", "idle.yaml", idle}};
    constexpr auto metrics = enum_names(workspace::ThresholdMetric{});
    constexpr auto ops = enum_names(workspace::ThresholdOp{});
    for (std::size_t i = 0; i < metrics.size(); ++i) {
        workspace::ThresholdResult t;
        t.label = std::string(metrics[i]) + " " + std::string(ops[i % ops.size()]) + " 100";
        t.metric = static_cast<workspace::ThresholdMetric::Value>(i);
        t.op = static_cast<workspace::ThresholdOp::Value>(i % ops.size());
        t.value = 100 + 0.25 * static_cast<double>(i);
        if (i % 2 == 1) t.target = "List";
        if (i != 3) t.actual = i == 5 ? std::numeric_limits<double>::quiet_NaN() : 50.0 * static_cast<double>(i);
        t.passed = i % 3 != 0;
        summary.thresholds.push_back(t);
    }
    summary.points = {{0, 10.5, 0, 1, 2, 3, 4, 10}, {1, 0, 2, 0, 0, 0, 0, 0.5}};
    summary.passed = false;
    summary.stopped_early = true;
    summary.error = "stopped: \"p99 < 100\"\n";
    summary.peak_cpu_percent = 12.3f;
    summary.warm_up_ms = 5000;
    summary.stopped_by_threshold = "p99 < 100";
    ASSERT_EQ(summary.thresholds.size(), 9u);

    workspace::Summary plain;  // no cpu figure, no warm-up, not stopped by a threshold
    plain.totals = idle;
    for (const auto& s : {summary, plain}) {
        const ApiEvent event{LoadEvent{"l1", rec::hold(results::LoadRunEvent{results::LoadFinishedEvent{s}})}};
        const Json value{
            {"type", "load"},
            {"runId", "l1"},
            {"event",
             {{"type", "finished"}, {"summary", rec::to_value<workspace::Summary, workspace::SummaryValueCodec>(s)}}}};
        const auto old = json::write_compact(value);
        SCOPED_TRACE(old);
        EXPECT_EQ(serialize(event), old);
        std::string appended;
        workspace::SummaryValueCodec::append(appended, s);
        EXPECT_EQ(appended, json::write_compact(rec::to_value<workspace::Summary, workspace::SummaryValueCodec>(s)));
    }
    const auto text =
        serialize(ApiEvent{LoadEvent{"l1", rec::hold(results::LoadRunEvent{results::LoadFinishedEvent{summary}})}});
    for (const std::string_view part :
         {R"("peakCpuPercent":12.300000190734863,"warmUpMs":5000,"stoppedByThreshold":"p99 < 100"})",
          R"("statusCodes":[[200,117],[503,3]])", R"("metric":"errorRate")", R"("metric":"rps")", R"("p50":null)",
          R"("actual":null)"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(LiveOpenedJson, FormsAreToldApartByTheirFirstKey) {
    results::ConnectionInfo tcp{"tcp", "127.0.0.1:9", std::nullopt, std::nullopt, {}};
    Json socket = LiveOpenedCodec::write(LiveOpened{tcp});
    EXPECT_EQ(socket.begin().key(), "protocol");
    EXPECT_FALSE(socket.contains("meta"));
    EXPECT_TRUE(socket["tls"].is_null());
    Json ws = LiveOpenedCodec::write(LiveOpened{results::HandshakeResult{}});
    EXPECT_EQ(ws.begin().key(), "meta");
    EXPECT_EQ((--ws.end()).key(), "unresolved");
    EXPECT_TRUE(ws["meta"]["tls"].is_null());
}

}  // namespace
}  // namespace tavrel::api::events
