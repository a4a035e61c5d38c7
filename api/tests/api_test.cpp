#include "api/api.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/event_batcher.hpp"
#include "api/events/event.hpp"
#include "api/grpc/events.hpp"
#include "api/live/file_stream.hpp"
#include "api/mcp/events.hpp"
#include "api/results/academy.hpp"
#include "api/results/load.hpp"
#include "api/send/console.hpp"
#include "api/send/sse_events.hpp"
#include "api/server/registry.hpp"
#include "api/live/events.hpp"
#include "api/tools/net_records.hpp"
#include "core/json/write.hpp"
#include "servers/records/results.hpp"
#include "api/send/state.hpp"
#include "engine/http/error.hpp"
#include "engine/oauth2/error.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/error.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/secrets.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

using testsupport::TempDir;

ApiResult call(std::shared_ptr<Api> api, std::string method, Json params) {
    boost::asio::io_context io;
    auto fut =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                              rpc(std::move(api), std::move(method), std::move(params)), boost::asio::use_future);
    io.run();
    return fut.get();
}

std::shared_ptr<Api> make_api(const TempDir& t) {
    return Api::create(t.path / "data", std::make_shared<HeadlessSink>(),
                       ApiOptions{workspace::file_key_source(t.path / "data" / "secrets.key")});
}

TEST(Api, StartsOnAnEmptyDataFolder) {
    TempDir t;
    auto api = make_api(t);
    EXPECT_TRUE(std::filesystem::exists(t.path / "data" / "history.sqlite3"));
    EXPECT_NE(api->history(), nullptr);
    EXPECT_TRUE(api->secrets().scope_values("x").empty());
}

TEST(Api, HistoryThatCannotOpenDoesNotStopTheStart) {
    TempDir t;
    std::filesystem::create_directories(t.path / "data" / "history.sqlite3");  // a folder in its place
    auto api = make_api(t);
    EXPECT_EQ(api->history(), nullptr);
}

// The log lines written while it lives.
class LogLines {
public:
    LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    // Which of `texts` the lines hold, in the order of the lines.
    std::vector<std::string> order_of(const std::vector<std::string>& texts) const {
        std::vector<std::string> out;
        for (const auto& line : sink_->last_formatted())
            for (const auto& t : texts)
                if (line.find(t) != std::string::npos) out.push_back(t);
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// The stores are opened history first, then the remembered state, then the secrets; the history
// and the secrets say so when they cannot be used, in that order, the settings and the state
// start from their defaults without a word, and the start goes on with empty stores.
TEST(Api, OpensItsStoresInOrderAndSaysWhichCouldNotBeUsed) {
    TempDir t;
    std::filesystem::create_directories(t.path / "data" / "history.sqlite3");  // a folder in its place
    for (const char* name : {"state.json", "secrets.json", "settings.json"}) {
        std::ofstream(t.path / "data" / name) << "{ not json";
    }
    LogLines lines;
    auto api = make_api(t);
    EXPECT_EQ(api->history(), nullptr);
    EXPECT_TRUE(api->state_copy().recent.empty());
    EXPECT_FALSE(api->state_copy().last_workspace);
    EXPECT_TRUE(api->secrets().scope_values("x").empty());
    EXPECT_EQ(lines.order_of({"history disabled: ", "state file", "secrets file", "settings.json"}),
              (std::vector<std::string>{"history disabled: ", "secrets file"}));
}

// The open record is replaced only by one of the same folder, its path compared as written.
TEST(Api, UpdatesTheOpenWorkspaceOnlyForTheSameRoot) {
    TempDir t;
    auto api = make_api(t);
    workspace::Workspace ws;
    ws.root = t.path / "ws";
    ws.meta.name = "Open";
    EXPECT_FALSE(api->update_open_workspace(ws));  // none is open
    EXPECT_FALSE(api->workspace_snapshot());
    api->set_open_workspace(ws);
    auto renamed = ws;
    renamed.meta.name = "Renamed";
    for (const auto& other : {t.path / "other", t.path / "x" / ".." / "ws", t.path / "." / "ws"}) {
        SCOPED_TRACE(other.string());
        auto elsewhere = renamed;
        elsewhere.root = other;
        EXPECT_FALSE(api->update_open_workspace(elsewhere));
        EXPECT_EQ(api->workspace_snapshot()->meta.name, "Open");
    }
    EXPECT_TRUE(api->update_open_workspace(renamed));
    EXPECT_EQ(api->workspace_snapshot()->meta.name, "Renamed");
}

TEST(Dispatch, UnknownNamesAnswerNotFoundWithTheWholeName) {
    TempDir t;
    auto api = make_api(t);
    for (std::string name : {"workspace", ".info", "Settings.get", " settings.get", "ws.nothing", "graphql.other"}) {
        SCOPED_TRACE(name);
        auto r = call(api, name, Json(42));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().to_json().dump(),
                  Json({{"code", "notFound"}, {"message", "Unknown method '" + name + "'"}, {"networkKind", nullptr}})
                      .dump());
    }
}

TEST(ApiError, JsonFormAndWorkspaceErrors) {
    auto e = ApiError::from_workspace_error(workspace::WorkspaceError::already_exists("X"));
    EXPECT_EQ(e.to_json().dump(), R"({"code":"alreadyExists","message":"X","networkKind":null})");
    ApiError n = ApiError::make(ErrorCode::network, "m");
    n.network_kind = NetworkKind::too_many_redirects;
    EXPECT_EQ(n.to_json().dump(), R"({"code":"network","message":"m","networkKind":"tooManyRedirects"})");
}

// Each kind of workspace failure has its code; the message stays as it is, and a kind value no
// kind has (the byte past the last one, and the highest) is an item that is not there.
TEST(ApiError, WorkspaceErrorKindsGiveTheirCodes) {
    using K = workspace::WorkspaceErrorKind;
    const std::vector<std::pair<K, std::string>> cases = {
        {K::not_found, "notFound"},
        {K::already_exists, "alreadyExists"},
        {K::invalid_input, "invalidInput"},
        {K::not_a_workspace, "notAWorkspace"},
        {K::parse, "parse"},
        {K::io, "io"},
        {K::network, "network"},
        {K::auth, "auth"},
        {K::undefined_variable, "undefinedVariable"},
        {static_cast<K>(9), "notFound"},
        {static_cast<K>(255), "notFound"},
    };
    for (const auto& [kind, code] : cases) {
        SCOPED_TRACE(code);
        const auto e = ApiError::from_workspace_error(workspace::WorkspaceError::make(kind, "It went wrong"));
        EXPECT_EQ(e.to_json(), (Json{{"code", code}, {"message", "It went wrong"}, {"networkKind", nullptr}}));
    }
}

// A code is its name wherever it reaches JSON, put there whole or alone, and every name reads back
// to its code; a name no code has is none (a load run's store may give any text).
TEST(ApiError, CodesAreTheirNamesInJsonAndBack) {
    constexpr auto names = enum_names(ErrorCode{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ((Json{{"errorCode", code}}).dump(), "{\"errorCode\":\"" + std::string(names[i]) + "\"}");
        EXPECT_EQ(ApiError::make(code, "m").to_json()["code"], names[i]);
        EXPECT_EQ(error_code_named(names[i]), code);
    }
    for (std::string_view unknown : {"", "NotFound", "notFoundX", "invalidinput"})
        EXPECT_FALSE(error_code_named(unknown));
}

TEST(ApiError, OAuth2ErrorsKeepTheirMessageAndNetworkKind) {
    namespace oauth2 = engine::oauth2;
    struct Case {
        oauth2::Error in;
        std::string_view json;
    };
    const Case cases[] = {
        {oauth2::auth_failure("Token response has no access_token"),
         R"({"code":"auth","message":"Token response has no access_token","networkKind":null})"},
        {oauth2::network_failure({"Could not connect to 127.0.0.1:9: refused", engine::http::ErrorKind::connect}),
         R"({"code":"network","message":"Could not connect to 127.0.0.1:9: refused","networkKind":"connect"})"},
        {oauth2::network_failure({"Request timed out after 5s", engine::http::ErrorKind::timeout}),
         R"({"code":"network","message":"Request timed out after 5s","networkKind":"timeout"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApiError::from_oauth2_error(c.in).to_json().dump(), c.json);
}

TEST(ApiError, NetworkFailuresKeepTheirMessageAndKind) {
    using K = engine::http::ErrorKind;
    struct Case {
        engine::http::EngineError in;
        std::string_view json;
    };
    const Case cases[] = {
        {engine::http::cancelled_error(),
         R"({"code":"network","message":"Request cancelled","networkKind":"cancelled"})"},
        {{"Could not connect to 127.0.0.1:9: refused", K::connect},
         R"({"code":"network","message":"Could not connect to 127.0.0.1:9: refused","networkKind":"connect"})"},
        {{"Too many redirects", K::too_many_redirects},
         R"({"code":"network","message":"Too many redirects","networkKind":"tooManyRedirects"})"},
        // A message that is an address with a password keeps the password out.
        {{"http://user:hunter2@127.0.0.1:9/x", K::invalid_request},
         R"({"code":"network","message":"http://user:****@127.0.0.1:9/x","networkKind":"invalidRequest"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(ApiError::network(c.in).to_json().dump(), c.json);
    EXPECT_EQ(static_cast<int>(*ApiError::network(engine::http::cancelled_error()).network_kind), 8);
}

class Recorder final : public EventSink {
public:
    void emit(events::ApiEvent e) override {
        std::lock_guard lock(mu);
        got.push_back(std::move(e));
        cv.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    std::vector<events::ApiEvent> wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
        return got;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<events::ApiEvent> got;
};

// A console line numbered `n`.
events::ApiEvent console_line(std::uint64_t n) {
    results::ConsoleRecord line;
    line.id = n;
    line.item = results::ConsoleLog{results::LogLevel::log, "line " + std::to_string(n)};
    return events::ConsoleChanged{events::ConsoleLineAdded{std::move(line)}};
}

std::uint64_t console_number(const events::ApiEvent& e) {
    const auto* console = std::get_if<events::ConsoleChanged>(&e);
    if (!console) return 0;
    const auto* added = std::get_if<events::ConsoleLineAdded>(&console->event);
    return added ? added->line.id : 0;
}

// One traffic entry of the server run named by the number `n`.
events::ApiEvent traffic(int n) {
    servers::TrafficEntry entry;
    entry.id = static_cast<std::uint64_t>(n);
    entry.summary = "GET /" + std::to_string(n);
    return events::ServerEvent{
        std::to_string(n), rec::hold(servers::records::ServerRunEvent{servers::records::ServerTrafficEvent{entry}})};
}

// Holds the first "workspaceChanged" event in emit() until the test lets it go: the watcher's
// callback then holds its reference to the Api.
class GateSink final : public EventSink {
public:
    void emit(events::ApiEvent event) override {
        if (!std::holds_alternative<events::WorkspaceChanged>(event)) return;
        std::unique_lock lock(mu_);
        if (entered_) return;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
    bool wait_entered() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool entered_ = false;
    bool open_ = false;
};

// The Api's threads may hold its last reference when its owner lets go of it; it is then
// destroyed without joining the thread it runs on ("Resource deadlock avoided" ended the process).
TEST(ApiLastReference, DroppedInsideAFileWatcherCallback) {
    TempDir t;
    std::filesystem::create_directories(t.path / "ws");
    auto sink = std::make_shared<GateSink>();
    {
        auto api =
            Api::create(t.path / "data", sink, ApiOptions{workspace::file_key_source(t.path / "data" / "secrets.key")});
        api->watch_workspace(t.path / "ws");
        std::ofstream(t.path / "ws" / "a.yaml") << "name: a\n";
        ASSERT_TRUE(sink->wait_entered());
    }
    sink->open();
    EXPECT_TRUE(testsupport::eventually([&] { return sink.use_count() == 1; }));
}

TEST(ApiLastReference, DroppedByWorkOnTheSendPool) {
    TempDir t;
    auto sink = std::make_shared<HeadlessSink>();
    auto api =
        Api::create(t.path / "data", sink, ApiOptions{workspace::file_key_source(t.path / "data" / "secrets.key")});
    auto& pool = api->send_state().blocking();
    // The work lets go of the program only once the post has returned: a post still waking the
    // pool's thread while that thread ends the pool would be the test's own race.
    std::promise<void> posted;
    boost::asio::post(pool, [api = std::move(api), after = posted.get_future()]() mutable {
        after.wait();
        api.reset();
    });
    posted.set_value();
    EXPECT_TRUE(testsupport::eventually([&] { return sink.use_count() == 1; }));
}

TEST(EventBatcher, SingleEventsUnwrappedBurstsBatchedInOrder) {
    auto rec = std::make_shared<Recorder>();
    auto b = EventBatcher::start(rec);
    b->emit(console_line(1));
    auto first = rec->wait_for(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(console_number(first[0]), 1u) << "one event alone is handed over as it is";
    for (std::uint64_t i = 2; i <= 4; ++i) b->emit(console_line(i));
    auto all = rec->wait_for(2);
    ASSERT_EQ(all.size(), 2u);
    const auto* batch = std::get_if<events::Batch>(&all[1]);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(console_number(batch->events[i]), i + 2);
}

// The text of a batch is what the desktop wrote before events travelled typed: the compact form
// of {"type":"batch","events":[...]} holding each event's JSON value.
TEST(EventBatcher, TheBatchIsWrittenAsTheEventsJsonValues) {
    const results::RunnerEventBody body{};
    const std::vector<events::ApiEvent> mixed{
        console_line(7),
        traffic(3),
        events::WorkspaceChanged{{"requests/a.yaml", "env/\"b\".yaml"}},
        events::OpenUrl{"https://example.test/?q=\u00e9&x=\"1\""},
        events::QuitRequested{2, true},
        events::VariablesChanged{},
        events::RunnerEvent{"run-1", body, true},
        events::RunnerEvent{"run-2", body, false},
        events::WsEvent{"c1", rec::hold(live::WsEventRecord{live::WsClosedEvent{1000, "bye", false, std::nullopt}})},
        events::ToolEvent{"t1", rec::hold(tools::ToolEvent{tools::PingReplyEvent{1, 0.25, 64, std::nullopt}})},
        events::ConsoleChanged{events::ConsoleCleared{}},
        events::SettingsChanged{workspace::Settings{}},
    };
    auto rec = std::make_shared<Recorder>();
    auto b = EventBatcher::start(rec);
    for (const auto& e : mixed) b->emit(e);
    auto got = rec->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<events::Batch>(got[0]));
    Json old = Json::object();
    old["type"] = "batch";
    old["events"] = Json::array();
    for (const auto& e : mixed) old["events"].push_back(events::to_value(e));
    std::string text;
    text.reserve(128);
    ASSERT_TRUE(got[0].serialize(text));
    EXPECT_EQ(text, json::write_compact(old));
    EXPECT_EQ(events::serialize(got[0]), json::write_compact(old));
}

// Every kind of event, made as its producer makes it, reaches the sink whole (an owner's inner
// event as the record itself, not a JSON value) and is written with the bytes of its JSON value
// in compact form, the text the front end received before events travelled typed.
TEST(EventBatcher, EveryKindReachesTheSinkWithTheBytesOfItsJsonValue) {
    auto rec = std::make_shared<Recorder>();
    auto b = EventBatcher::start(rec);
    std::vector<events::ApiEvent> sent;
    const auto emit = [&](events::ApiEvent e) {
        sent.push_back(e);
        b->emit(std::move(e));
        rec->wait_for(sent.size());  // one at a time: each goes on alone
    };
    // Producers with a function of their own.
    live::emit_ws(*b, "c1", live::WsEventRecord{live::WsClosedEvent{1000, "bye \"x\"", true, std::nullopt}});
    sent.push_back(rec->wait_for(1).back());
    live::emit_socket(*b, "c2", live::SocketEventRecord{live::SocketClosedEvent{"Disconnected", false}});
    sent.push_back(rec->wait_for(2).back());
    {
        send::ConsoleStore console(b);
        console.push(send::ConsoleSource::runner, "a/b", send::LogItem{"warn", "\x01 é"}, nullptr);
        sent.push_back(rec->wait_for(3).back());
        console.clear();
        sent.push_back(rec->wait_for(4).back());
    }
    emit(server::server_event("s1", servers::records::ServerStatsEvent{{1, 2, 3, 4, 5, 6}}));
    emit(traffic(7));
    emit(server::server_event("s1", servers::records::ServerStoppedEvent{"Port in use"}));
    // The others, made as their producers make them.
    emit(events::SseEvent{"c3", rec::hold(send::SseEventRecord{send::SseClosedEvent{"done"}})});
    emit(events::FileStreamEvent{"f",
                                 rec::hold(live::FileStreamEventRecord{live::FileStreamProgress{10, 2, 1, 10, 20}})});
    emit(events::McpEvent{"m", rec::hold(mcp::McpEventRecord{mcp::McpClosedEvent{"gone"}})});
    emit(events::ToolEvent{"t", rec::hold(tools::ToolEvent{tools::PingReplyEvent{1, 0.1, 64, "a\"b"}})});
    emit(events::LoadEvent{"l", rec::hold(results::LoadRunEvent{results::LoadSnapshotEvent{}})});
    emit(events::GrpcEvent{"g", rec::hold(grpc::GrpcEventRecord{live::LiveErrorEvent{"boom"}})});
    emit(events::RunnerEvent{"r", results::RunnerEventBody{}, true});
    emit(events::AgentEvent{results::ActivityEvent{}});
    emit(events::AcademyUpdated{rec::hold(results::AcademyUpdate{})});
    emit(events::WorkspaceChanged{{"requests/a.yaml"}});
    emit(events::OpenUrl{"http://127.0.0.1:1/\\"});
    emit(events::QuitRequested{1, false});
    emit(events::VariablesChanged{});
    emit(events::SettingsChanged{workspace::Settings{}});
    emit(events::Batch{{events::VariablesChanged{}, events::OpenUrl{"x"}}});

    const auto got = rec->wait_for(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    std::vector<bool> kinds(std::variant_size_v<events::ApiEventVariant>, false);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string old = json::write_compact(events::to_value(sent[i]));
        SCOPED_TRACE(old);
        kinds[got[i].index()] = true;
        std::string text;
        text.reserve(128);
        ASSERT_TRUE(got[i].serialize(text));
        EXPECT_EQ(text, old);
        EXPECT_EQ(got[i], sent[i]);
        std::visit(
            [](const auto& e) {
                if constexpr (requires { e.event.record(); })
                    EXPECT_NE(e.event.record(), nullptr) << "the inner event is the producer's record";
            },
            static_cast<const events::ApiEventVariant&>(got[i]));
    }
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), false), 0) << "every kind is in the table";
}

TEST(EventBatcher, WithoutAThreadTheProgramStopsAndSaysWhy) {
    // The program runs other tests' threads; a child forked among them can hang on a lock one of them
    // held, so the child starts the program afresh and runs this test alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto refuse = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
    EXPECT_EXIT(EventBatcher::start(std::make_shared<Recorder>(), refuse), testing::ExitedWithCode(1),
                "^start event thread: thread: Resource temporarily unavailable\n$");
}

// Events that are being gathered when the last holder of the batcher goes still reach the sink;
// the thread ends after that delivery.
TEST(EventBatcher, EventsBeingGatheredWhenTheLastHolderGoesAreStillDelivered) {
    auto rec = std::make_shared<Recorder>();
    auto holder = std::make_shared<std::shared_ptr<EventBatcher>>();
    const auto detached = [](std::function<void()> loop) { std::thread(std::move(loop)).detach(); };
    // The gathering pause lets go of the only batcher, on the batcher's own thread.
    const auto let_go = [holder](std::chrono::milliseconds) { holder->reset(); };
    *holder = EventBatcher::start(rec, detached, let_go);
    EventBatcher* batcher = holder->get();
    batcher->emit(console_line(1));
    const auto got = rec->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(console_number(got[0]), 1u);
    EXPECT_TRUE(testsupport::eventually([&] { return rec.use_count() == 1; }));
}

TEST(EventBatcher, ThinsOnlyTrafficWhenTooMuchIsQueued) {
    // A sink that blocks the batcher thread while the test fills the queue.
    class Gate final : public EventSink {
    public:
        void emit(events::ApiEvent e) override {
            std::unique_lock lock(mu);
            got.push_back(std::move(e));
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        }
        std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::vector<events::ApiEvent> got;
    };
    auto gate = std::make_shared<Gate>();
    auto b = EventBatcher::start(gate);
    b->emit(console_line(1));
    {
        std::unique_lock lock(gate->mu);
        gate->cv.wait(lock, [&] { return !gate->got.empty(); });
    }
    b->emit(events::RunnerEvent{"run", results::RunnerEventBody{}, false});
    for (int i = 0; i < 10'000; ++i) b->emit(traffic(i));
    b->emit(traffic(10'000));
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    std::unique_lock lock(gate->mu);
    gate->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gate->got.size() >= 2; });
    ASSERT_EQ(gate->got.size(), 2u);
    const auto* batch = std::get_if<events::Batch>(&gate->got[1]);
    ASSERT_NE(batch, nullptr);
    const auto& events = batch->events;
    ASSERT_EQ(events.size(), 5002u);  // the run event and 5,001 traffic events
    EXPECT_TRUE(std::holds_alternative<events::RunnerEvent>(events[0]));
    const auto run_of = [](const events::ApiEvent& e) {
        const auto* server = std::get_if<events::ServerEvent>(&e);
        return server ? server->id : std::string();
    };
    EXPECT_EQ(run_of(events[1]), "5000");
    EXPECT_EQ(run_of(events[5001]), "10000");
}

}  // namespace
}  // namespace tavrel::api
