// "tools.ping", "tools.portCheck", "tools.interfaces" and "tools.cancel" through the rpc entry,
// as the front end calls them, with the "tool" events each run sends: against socat listeners, a
// closed and a silent port on 127.0.0.1, and ICMP in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "core/record/record.hpp"
#include "api/tools/net_records.hpp"
#include "api/tools/runs.hpp"
#include "api/send/history_record.hpp"
#include "api/send/state.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "engine/net/interfaces.hpp"
#include "engine/tests/net/netns.hpp"
#include "engine/tests/net/peers.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::tools {
namespace {

namespace asio = boost::asio;
namespace peers = engine::net::testing;

// Keeps every event and waits for the tool events of one run.
class ToolSink final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    // The inner events of `run_id` once `n` of type `type` arrived (what there is after 60 s).
    std::vector<Json> wait(const std::string& run_id, std::string_view type, std::size_t n = 1) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count(run_id, type) >= n; });
        return of(run_id);
    }
    std::vector<Json> of(const std::string& run_id) const {
        std::vector<Json> out;
        for (const auto& e : events_)
            if (e["type"] == "tool" && e["runId"] == run_id) out.push_back(e["event"]);
        return out;
    }

private:
    std::size_t count(const std::string& run_id, std::string_view type) const {
        std::size_t n = 0;
        for (const auto& e : of(run_id)) n += e["type"] == type;
        return n;
    }
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> events_;
};

// An io_context on a thread of its own, so runs go on while the test waits for their events.
struct Loop {
    Loop() : thread([this] { io.run(); }) {}
    ~Loop() {
        guard.reset();
        io.stop();
        thread.join();
    }
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

struct Tools {
    explicit Tools(asio::io_context& io) : io(io) {
        dir = testsupport::make_temp_dir("tavrel-nettools");
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        api = Api::create(dir / "data", sink, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    }
    ~Tools() {
        api.reset();
        std::filesystem::remove_all(dir);
    }
    ApiResult call(std::string method, Json params = nullptr) {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), rpc(api, std::move(method), std::move(params)),
                              asio::use_future)
            .get();
    }
    Json ok(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(std::move(method), std::move(params));
        return r ? "<ok>" : std::string(r.error().code_name()) + ": " + r.error().message;
    }
    asio::io_context& io;
    std::filesystem::path dir;
    std::shared_ptr<ToolSink> sink = std::make_shared<ToolSink>();
    std::shared_ptr<Api> api;
};

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

std::vector<Json> of_type(const std::vector<Json>& events, std::string_view type) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e["type"] == type) out.push_back(e);
    return out;
}

TEST(NetToolsDomain, PingsOverTcpToThePortInTheHostText) {
    peers::SocatListener open;
    if (open.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(open.ready);
    Loop loop;
    Tools t(loop.io);
    const auto started = t.ok("tools.ping", Json{{"runId", "p1"},
                                                 {"host", "127.0.0.1:" + std::to_string(open.port)},
                                                 {"port", 22},
                                                 {"mode", "tcp"},
                                                 {"count", 3},
                                                 {"intervalMs", 50}});
    EXPECT_EQ(started, (Json{{"mode", "tcp"}, {"address", "127.0.0.1"}, {"port", open.port}, {"note", nullptr}}));
    EXPECT_EQ(keys(started), (std::vector<std::string>{"mode", "address", "port", "note"}));
    const auto events = t.sink->wait("p1", "pingDone");
    ASSERT_EQ(events.size(), 5u);
    auto first = events[0];
    EXPECT_EQ(first["type"], "pingStarted");
    first.erase("type");
    EXPECT_EQ(first, started);
    for (std::uint32_t i = 1; i <= 3; ++i) {
        const auto& r = events[i];
        EXPECT_EQ(keys(r), (std::vector<std::string>{"type", "seq", "ms", "ttl", "error"}));
        EXPECT_EQ(r["seq"], i);
        EXPECT_TRUE(r["ms"].is_number()) << r;
        EXPECT_TRUE(r["ttl"].is_null());
        EXPECT_TRUE(r["error"].is_null()) << r;
    }
    const auto& done = events[4];
    EXPECT_EQ(keys(done), (std::vector<std::string>{"type", "sent", "received", "lossPercent", "minMs", "avgMs",
                                                    "maxMs", "jitterMs", "cancelled"}));
    EXPECT_EQ(done["sent"], 3);
    EXPECT_EQ(done["received"], 3);
    EXPECT_EQ(done["lossPercent"], 0.0);
    EXPECT_LE(done["minMs"].get<double>(), done["avgMs"].get<double>());
    EXPECT_LE(done["avgMs"].get<double>(), done["maxMs"].get<double>());
    EXPECT_TRUE(done["jitterMs"].is_number());
    EXPECT_EQ(done["cancelled"], false);
    // The run left the registry: its id can be cancelled (a no-op) and reused at once.
    EXPECT_EQ(t.ok("tools.cancel", Json{{"runId", "p1"}}), Json(nullptr));
}

TEST(NetToolsDomain, RefusedProbesRunUntilCancelled) {
    Loop loop;
    Tools t(loop.io);
    const auto closed = testsupport::free_port();
    const auto started = t.ok("tools.ping", Json::array({"r1", "127.0.0.1", 0, 200, 1000, "tcp", closed}));
    EXPECT_EQ(started["port"], closed);
    const auto before = t.sink->wait("r1", "pingReply", 2);
    const auto replies = of_type(before, "pingReply");
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies[0]["error"], "Connection refused: nothing listens on port " + std::to_string(closed));
    EXPECT_TRUE(replies[0]["ms"].is_null());
    EXPECT_EQ(t.ok("tools.cancel", Json{{"runId", "r1"}}), Json(nullptr));
    const auto events = t.sink->wait("r1", "pingDone");
    const auto done = of_type(events, "pingDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["cancelled"], true);
    EXPECT_EQ(done[0]["received"], 0);
    EXPECT_EQ(done[0]["lossPercent"], 100.0);
    for (const char* k : {"minMs", "avgMs", "maxMs", "jitterMs"}) EXPECT_TRUE(done[0][k].is_null()) << k;
    EXPECT_EQ(events.back()["type"], "pingDone") << "nothing follows the summary";
}

TEST(NetToolsDomain, ANewRunUnderTheSameIdStopsTheOldOne) {
    Loop loop;
    Tools t(loop.io);
    const auto closed = testsupport::free_port();
    const Json params{{"runId", "same"}, {"host", "127.0.0.1"}, {"mode", "tcp"}, {"port", closed}, {"count", 0}};
    t.ok("tools.ping", params);
    t.sink->wait("same", "pingReply");
    t.ok("tools.ping", params);
    // The first run ends cancelled; the second goes on and is the one "tools.cancel" stops.
    auto events = t.sink->wait("same", "pingStarted", 2);
    events = t.sink->wait("same", "pingDone");
    ASSERT_EQ(of_type(events, "pingDone").size(), 1u);
    EXPECT_EQ(of_type(events, "pingDone")[0]["cancelled"], true);
    t.ok("tools.cancel", Json{{"runId", "same"}});
    events = t.sink->wait("same", "pingDone", 2);
    EXPECT_EQ(of_type(events, "pingDone").size(), 2u);
}

TEST(NetToolsDomain, ChecksPortsAndSummarises) {
    peers::SocatListener a, b;
    if (a.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(a.ready && b.ready);
    peers::SilentPort silent;
    ASSERT_TRUE(silent.filled);
    const auto closed = testsupport::free_port();
    Loop loop;
    Tools t(loop.io);
    const auto text = fmt::format("{}, {} {};{} {}", b.port, a.port, closed, silent.port, a.port);
    const auto started =
        t.ok("tools.portCheck",
             Json{{"runId", "c1"}, {"host", "127.0.0.1"}, {"ports", text}, {"timeoutMs", 300}, {"concurrency", 0}});
    EXPECT_EQ(started, (Json{{"address", "127.0.0.1"}, {"total", 4}}));
    const auto events = t.sink->wait("c1", "portsDone");
    const auto results = of_type(events, "portResult");
    ASSERT_EQ(results.size(), 4u);
    // Concurrency 0 runs one attempt at a time: results in port order.
    std::vector<std::uint16_t> expected_order{a.port, b.port, closed, silent.port};
    std::sort(expected_order.begin(), expected_order.end());
    std::map<std::uint16_t, Json> by_port;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(keys(results[i]), (std::vector<std::string>{"type", "port", "open", "ms", "error", "message"}));
        EXPECT_EQ(results[i]["port"], expected_order[i]);
        EXPECT_TRUE(results[i]["ms"].is_number());
        by_port[results[i]["port"].get<std::uint16_t>()] = results[i];
    }
    EXPECT_EQ(by_port[a.port]["open"], true);
    EXPECT_TRUE(by_port[a.port]["error"].is_null());
    EXPECT_TRUE(by_port[a.port]["message"].is_null());
    EXPECT_EQ(by_port[closed]["error"], "refused");
    EXPECT_EQ(by_port[silent.port]["error"], "timeout");
    EXPECT_GE(by_port[silent.port]["ms"].get<double>(), 300.0);
    const auto done = events.back();
    EXPECT_EQ(done["type"], "portsDone");
    EXPECT_EQ(keys(done), (std::vector<std::string>{"type", "address", "open", "refused", "timedOut", "errors",
                                                    "checked", "total", "durationMs", "cancelled"}));
    std::vector<std::uint16_t> open{a.port, b.port};
    std::sort(open.begin(), open.end());
    EXPECT_EQ(done["open"], Json(open));
    EXPECT_EQ(done["refused"], 1);
    EXPECT_EQ(done["timedOut"], 1);
    EXPECT_EQ(done["errors"], 0);
    EXPECT_EQ(done["checked"], 4);
    EXPECT_EQ(done["total"], 4);
    EXPECT_EQ(done["cancelled"], false);
}

TEST(NetToolsDomain, CancellingAScanSendsItsSummary) {
    peers::SilentPort silent;
    ASSERT_TRUE(silent.filled);
    Loop loop;
    Tools t(loop.io);
    // One silent port at a time, each waited for 30 s: nothing ends before the cancel.
    const auto started = t.ok("tools.portCheck", Json{{"runId", "slow"},
                                                      {"host", "127.0.0.1"},
                                                      {"ports", Json::array({silent.port, silent.port})},
                                                      {"timeoutMs", 600000},
                                                      {"concurrency", 1}});
    EXPECT_EQ(started["total"], 1);
    t.ok("tools.cancel", Json{{"runId", "slow"}});
    const auto events = t.sink->wait("slow", "portsDone");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["cancelled"], true);
    EXPECT_EQ(events[0]["checked"], 0);
    EXPECT_EQ(events[0]["total"], 1);
    EXPECT_EQ(events[0]["open"], Json::array());
}

TEST(NetToolsDomain, StartStepRefusals) {
    Loop loop;
    Tools t(loop.io);
    const auto check = [](Json ports, std::string host = "127.0.0.1") {
        return Json{{"runId", "x"}, {"host", std::move(host)}, {"ports", std::move(ports)}};
    };
    const std::string no_variant =
        "invalidInput: Invalid parameters: data did not match any variant of untagged enum PortsParam";
    std::vector<Json> many(1025, 80);
    std::vector<Json> distinct;
    for (int p = 1; p <= 1024; ++p) distinct.push_back(p);
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"tools.portCheck", check("80-"), "network: '80-' is not a port or range (e.g. 443 or 8000-8010)"},
        {"tools.portCheck", check(""), "network: Enter at least one port, e.g. 80,443 or 8000-8010"},
        {"tools.portCheck", check(Json::array()), "network: Enter at least one port"},
        {"tools.portCheck", check(many), "network: That is 1025 ports; check at most 1024 at a time"},
        {"tools.portCheck", check(Json::array({0, 80})), "network: Port 0 is not a valid port"},
        {"tools.portCheck", check(Json::array({80, 70000})), no_variant},
        // The first port past the last, as a signed and as an unsigned number.
        {"tools.portCheck", check(Json::array({65536})), no_variant},
        {"tools.portCheck", check(Json::array({65536u})), no_variant},
        {"tools.portCheck", check(Json::array({-1})), no_variant},
        {"tools.portCheck", check(Json::array({80.5})), no_variant},
        {"tools.portCheck", check(80), no_variant},
        {"tools.portCheck", check("80", "example.test:80"),
         "network: Enter the host without a port, and list the ports to check below"},
        {"tools.portCheck", check(Json::array({80}), "a b"), "network: 'a b' is not a valid host name or IP address"},
        {"tools.portCheck", Json::array({"x", "h"}),
         "invalidInput: Invalid parameters: invalid length 2, expected struct PortCheckParams with 5 elements"},
        {"tools.ping", Json::array(),
         "invalidInput: Invalid parameters: invalid length 0, expected struct PingParams with 7 elements"},
        {"tools.ping", Json{{"runId", "x"}, {"host", "[::1"}}, "network: Missing ']' in '[::1'"},
        {"tools.ping", Json{{"runId", "x"}, {"host", "h:0"}}, "network: Port 0 is out of range (1\u201365535)"},
        {"tools.cancel", Json::array(),
         "invalidInput: Invalid parameters: invalid length 0, expected struct RunParam with 1 element"},
        {"tools.Ping", Json{}, "notFound: Unknown method 'tools.Ping'"},
        {"tools.ping ", Json{}, "notFound: Unknown method 'tools.ping '"},
    };
    for (const auto& [method, params, expected] : cases) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(t.error(method, params), expected);
    }
    // 1024 distinct ports are accepted (against a port of a listener-less address, cancelled at once).
    const auto big = t.ok("tools.portCheck", check(distinct));
    EXPECT_EQ(big["total"], 1024);
    t.ok("tools.cancel", Json{{"runId", "x"}});
    EXPECT_EQ(of_type(t.sink->wait("x", "portsDone"), "portsDone").size(), 1u);
    // The last port, as a signed and as an unsigned number, is accepted.
    for (const auto& [run, last] : {std::pair{"last-signed", Json(65535)}, std::pair{"last-unsigned", Json(65535u)}}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(t.ok("tools.portCheck",
                       Json{{"runId", run}, {"host", "127.0.0.1"}, {"ports", Json::array({last})}})["total"],
                  1);
        t.ok("tools.cancel", Json{{"runId", run}});
        EXPECT_EQ(of_type(t.sink->wait(run, "portsDone"), "portsDone").size(), 1u);
    }
    // A name that does not resolve answers the lookup's message. Its 64-octet label is longer than
    // DNS allows, so the lookup fails on this machine without asking any name server.
    const auto unresolvable = std::string(64, 'a') + ".invalid";
    const auto missing = t.error("tools.ping", Json{{"runId", "y"}, {"host", unresolvable}});
    EXPECT_TRUE(missing.starts_with("network: ")) << missing;
    EXPECT_NE(missing.find(unresolvable), std::string::npos) << missing;
    EXPECT_EQ(t.ok("tools.cancel", Json{{"runId", "never-started"}}), Json(nullptr));
}

// Port text is parsed before the run is registered, a ready list is checked after: only the
// second refusal stops a run that already holds the runId.
TEST(NetToolsDomain, RefusedPortTextLeavesARunUnderTheSameIdAlone) {
    Loop loop;
    Tools t(loop.io);
    const auto closed = testsupport::free_port();
    t.ok("tools.ping", Json{{"runId", "held"}, {"host", "127.0.0.1"}, {"mode", "tcp"}, {"port", closed}, {"count", 0}});
    t.sink->wait("held", "pingReply");
    const std::vector<std::tuple<Json, std::string, bool>> cases = {
        {"80-", "network: '80-' is not a port or range (e.g. 443 or 8000-8010)", false},
        {"", "network: Enter at least one port, e.g. 80,443 or 8000-8010", false},
        {Json::array(), "network: Enter at least one port", true},
    };
    for (const auto& [ports, expected, stops] : cases) {
        SCOPED_TRACE(ports.dump());
        const auto replies = of_type(t.sink->of("held"), "pingReply").size();
        EXPECT_EQ(t.error("tools.portCheck", Json{{"runId", "held"}, {"host", "127.0.0.1"}, {"ports", ports}}),
                  expected);
        if (stops) {
            const auto done = of_type(t.sink->wait("held", "pingDone"), "pingDone");
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0]["cancelled"], true);
        } else {
            // The run goes on: another probe is reported, and no summary came.
            const auto events = t.sink->wait("held", "pingReply", replies + 1);
            EXPECT_GT(of_type(events, "pingReply").size(), replies);
            EXPECT_TRUE(of_type(events, "pingDone").empty());
        }
    }
}

TEST(NetToolsDomain, RecentResponsesWithoutAWorkspace) {
    Loop loop;
    Tools t(loop.io);
    EXPECT_EQ(t.ok("tools.recentResponses", Json{{"ignored", true}}), Json::array());
    EXPECT_EQ(t.error("tools.recentResponse", Json{{"historyId", 5}}),
              "notFound: That response is no longer kept; send the request again");
    EXPECT_EQ(t.error("tools.recentResponse", Json::array()),
              "invalidInput: Invalid parameters: invalid length 0, expected struct HistoryIdParam with 1 element");
}

// Puts `text` in place of the stored request of history row `id`, through a connection of its own,
// as an older program or a damaged file may have left it.
void store_request_text(const std::filesystem::path& file, std::int64_t id, const std::string& text) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "UPDATE history SET request_json = ?1 WHERE id = ?2", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(q, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, id);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(other);
}

// Only rows whose kept response has text are listed; "chars" counts characters, not bytes.
TEST(NetToolsDomain, RecentResponsesListKeptTextsOnly) {
    Loop loop;
    Tools t(loop.io);
    t.ok("workspace.create", Json{{"path", (t.dir / "ws").string()}, {"name", "Kept"}});
    ASSERT_TRUE(t.api->history());
    const auto row = [&](const std::string& url) {
        workspace::NewHistoryEntry r;
        r.workspace = workspace::display_path(t.api->workspace_snapshot()->root);
        r.request.name = "x";
        r.request.method = "POST";
        r.request.url = "http://127.0.0.1";
        r.url = url;
        auto id = t.api->history()->add(r, 500);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(0);
    };
    const auto unread = row("http://127.0.0.1/unread");
    store_request_text(t.api->data_dir() / "history.sqlite3", unread, "{");  // its request no longer reads
    const auto text = row("http://127.0.0.1/text");
    const auto binary = row("http://127.0.0.1/binary");
    const auto gone = row("http://127.0.0.1/gone");
    send::HistoryBody kept;
    kept.row_id = text;
    kept.status = 201;
    kept.body = "h\u00e9llo \u2713";
    kept.truncated = true;
    t.api->send_state().history_bodies.push(kept);
    send::HistoryBody of_unread = kept;
    of_unread.row_id = unread;
    t.api->send_state().history_bodies.push(of_unread);
    send::HistoryBody no_text = kept;
    no_text.row_id = binary;
    no_text.body = std::nullopt;
    t.api->send_state().history_bodies.push(no_text);

    const auto listed = t.ok("tools.recentResponses");
    ASSERT_EQ(listed.size(), 1u) << listed;
    EXPECT_EQ(keys(listed[0]),
              (std::vector<std::string>{"historyId", "method", "url", "status", "createdAt", "chars", "cut"}));
    EXPECT_EQ(listed[0]["historyId"], text);
    EXPECT_EQ(listed[0]["method"], "POST");
    EXPECT_EQ(listed[0]["url"], "http://127.0.0.1/text");
    EXPECT_EQ(listed[0]["status"], 201);
    EXPECT_TRUE(listed[0]["createdAt"].is_number_integer());
    EXPECT_EQ(listed[0]["chars"], 7);
    EXPECT_EQ(listed[0]["cut"], true);

    EXPECT_EQ(t.ok("tools.recentResponse", Json{{"historyId", text}}),
              (Json{{"text", "h\u00e9llo \u2713"}, {"cut", true}}));
    for (const auto id : {binary, gone}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(t.error("tools.recentResponse", Json::array({id})),
                  "notFound: That response is no longer kept; send the request again");
    }
    // The lookup itself: a copy of what is kept, a row without a body included; nothing for a row
    // the application no longer holds.
    const auto found = find_kept_response(*t.api, text);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 201);
    EXPECT_EQ(found->body, "h\u00e9llo \u2713");
    EXPECT_TRUE(found->truncated);
    ASSERT_TRUE(find_kept_response(*t.api, binary));
    EXPECT_FALSE(find_kept_response(*t.api, binary)->body);
    EXPECT_FALSE(find_kept_response(*t.api, gone));
}

TEST(NetToolsDomain, ListsInterfaces) {
    Loop loop;
    Tools t(loop.io);
    const auto listed = t.ok("tools.interfaces", Json::array({1, 2}));  // params are not read
    ASSERT_TRUE(listed.is_array());
    const auto direct = engine::net::list_interfaces();
    ASSERT_TRUE(direct);
    ASSERT_EQ(listed.size(), direct->size());
    bool saw_loopback = false;
    for (const auto& i : listed) {
        EXPECT_EQ(keys(i), (std::vector<std::string>{"name", "addresses", "loopback", "up"}));
        for (const auto& a : i["addresses"]) {
            EXPECT_EQ(keys(a), (std::vector<std::string>{"ip", "prefix", "family", "linkLocal"}));
            if (a["ip"] == "127.0.0.1") {
                saw_loopback = true;
                EXPECT_EQ(a["prefix"], 8);
                EXPECT_EQ(a["family"], "ipv4");
                EXPECT_EQ(i["loopback"], true);
            }
        }
    }
    EXPECT_TRUE(saw_loopback) << listed;
}

// An address whose netmask the system did not give is written with prefix 0, a number like any other.
TEST(NetToolsDomain, InterfaceAddressWithoutNetmaskWritesPrefixZero) {
    const auto written = rec::to_value(engine::net::InterfaceAddress{"10.0.0.1", {}, "ipv4", false});
    EXPECT_EQ(written, (Json{{"ip", "10.0.0.1"}, {"prefix", 0}, {"family", "ipv4"}, {"linkLocal", false}}));
    EXPECT_EQ(rec::to_value(engine::net::InterfaceAddress{"2001:db8::5", 64, "ipv6", false})["prefix"], 64);
}

TEST(NetToolsDomain, IcmpWhenAllowedElseTcpWithANote) {
    peers::NetnsLoop ns;
    if (!ns.why_not.empty()) GTEST_SKIP() << ns.why_not;
    Tools t(ns.io);
    ASSERT_TRUE(ns.allow_ping(false));
    EXPECT_EQ(t.error("tools.ping", Json{{"runId", "i"}, {"host", "127.0.0.1"}, {"mode", "icmp"}}),
              "network: ICMP is not permitted for this user.");
    const auto fallback = t.ok("tools.ping", Json{{"runId", "a"}, {"host", "127.0.0.1"}, {"count", 1}});
    EXPECT_EQ(fallback,
              (Json{{"mode", "tcp"},
                    {"address", "127.0.0.1"},
                    {"port", 443},
                    {"note", "ICMP is not permitted for this user. Using TCP connect time to port 443 instead."}}));
    t.sink->wait("a", "pingDone");

    ASSERT_TRUE(ns.allow_ping(true));
    const auto icmp =
        t.ok("tools.ping", Json{{"runId", "b"}, {"host", "127.0.0.1"}, {"count", 2}, {"intervalMs", 200}});
    EXPECT_EQ(icmp, (Json{{"mode", "icmp"}, {"address", "127.0.0.1"}, {"port", nullptr}, {"note", nullptr}}));
    const auto events = t.sink->wait("b", "pingDone");
    const auto replies = of_type(events, "pingReply");
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : replies) {
        EXPECT_TRUE(r["error"].is_null()) << r;
        EXPECT_TRUE(r["ttl"].is_null()) << r << " (a ping socket hands over no IP header)";
    }
    EXPECT_EQ(events.back()["received"], 2);
    EXPECT_EQ(events.back()["cancelled"], false);
}

}  // namespace
}  // namespace tavrel::api::tools
