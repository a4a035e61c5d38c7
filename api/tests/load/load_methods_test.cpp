// The "load" methods through the rpc entry with nginx on 127.0.0.1: a run starts (local targets
// need no confirmation, a public host does), shows as active, refuses a second start, ends and is
// stored; its record lists, opens, exports and deletes; OAuth 2.0 targets send the token obtained
// at start; and the methods' argument errors.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "api/load/load_domain.hpp"
#include "api/tests/method_fixture.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::methods_testing {
namespace {

using ::tavrel::load::testing::NginxPeer;
using ::tavrel::load::testing::TestWorkspace;

Json test_json(std::string request, std::uint32_t secs) {
    return Json{{"name", "Shop load"},
                {"targets", Json::array({Json{{"request", request}}})},
                {"stages",
                 Json::array({Json{{"durationSecs", 0}, {"target", 1}}, Json{{"durationSecs", secs}, {"target", 1}}})},
                {"thinkTimeMs", 20}};
}

Json wait_until_idle(Fixture& f) {
    EXPECT_TRUE(f.api->load_runs().wait_idle(std::chrono::seconds(30)));
    return f.ok("load.active");
}

TEST(LoadMethods, ARunStartsIsWatchedStoredListedExportedAndDeleted) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.request("far.yaml", "Far", "https://load.example.com/x");
    ws.request("hole.yaml", "Hole", "{{nowhere}}/x");
    Fixture f;
    EXPECT_EQ(f.error("load.runs", Json{{"id", "x"}}), "noWorkspace: No workspace is open");
    EXPECT_TRUE(f.ok("load.active").is_null());
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    const auto id = f.ok("load.create", Json{{"test", test_json("ok.yaml", 1)}}).get<std::string>();
    EXPECT_EQ(f.ok("load.runs", Json{{"id", id}}), Json::array());

    EXPECT_EQ(
        f.error("load.start", Json{{"test", test_json("far.yaml", 1)}, {"id", id}}),
        "confirmTarget: This sends load to load.example.com. Only load test systems you own or are allowed to test.");
    // A preparation problem keeps its own code: an undefined variable in a URL is not the plan's.
    EXPECT_EQ(f.error("load.start", Json{{"test", test_json("hole.yaml", 1)}, {"id", id}}),
              "undefinedVariable: {{nowhere}} in the URL is not defined. Select an environment that defines it, or "
              "add it under Environments. Names are case-sensitive.");
    EXPECT_EQ(f.error("load.start", Json{{"test", test_json("nope.yaml", 1)}, {"id", id}}).substr(0, 42),
              "invalidInput: Request 'nope.yaml' can't be");

    auto started = f.ok("load.start", Json{{"test", test_json("ok.yaml", 1)}, {"id", id}});
    const auto run_id = started["runId"].get<std::string>();
    EXPECT_EQ(run_id.size(), 36u);
    EXPECT_EQ(run_id[14], '4');
    EXPECT_EQ(started["plannedMs"], 1000);
    EXPECT_EQ(started["targets"], Json::parse(R"([["Ok","ok.yaml"]])"));
    EXPECT_EQ(f.error("load.start", Json{{"test", test_json("ok.yaml", 1)}, {"id", id}}),
              "invalidInput: A load test is already running. Stop it first.");
    auto view = f.ok("load.active");
    if (!view.is_null()) {  // it may already have ended
        EXPECT_EQ(view["runId"], run_id);
        EXPECT_EQ(view["testId"], id);
        EXPECT_EQ(view["name"], "Shop load");
        EXPECT_EQ(view["plannedMs"], 1000);
        EXPECT_TRUE(view["startedAt"].get<double>() == std::floor(view["startedAt"].get<double>()));
    }
    EXPECT_TRUE(f.ok("load.stop", Json{{"runId", "not-this-one"}}).is_null());
    EXPECT_TRUE(wait_until_idle(f).is_null());

    auto listed = f.ok("load.runs", Json{{"id", id}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["runId"], run_id);
    EXPECT_EQ(listed[0]["stoppedEarly"], false);
    EXPECT_EQ(listed[0]["requests"].get<std::uint64_t>(), nginx.lines().size());
    auto summary = f.ok("load.run", Json{{"runId", run_id}, {"id", id}});
    EXPECT_EQ(summary["totals"]["requests"], listed[0]["requests"]);

    const auto out = f.dir / "report.html";
    EXPECT_TRUE(
        f.ok("load.export", Json{{"format", "html"}, {"runId", run_id}, {"id", id}, {"path", out.string()}}).is_null());
    EXPECT_NE(f.slurp(out).find("<h1>Shop load</h1>"), std::string::npos);
    // A report goes into a folder that is there: a missing one is an error and is not made.
    const auto lost = f.dir / "no" / "such" / "report.html";
    const auto refused =
        f.error("load.export", Json{{"format", "html"}, {"runId", run_id}, {"id", id}, {"path", lost.string()}});
    EXPECT_TRUE(refused.starts_with("io: Could not save to " + lost.string() + ": ")) << refused;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "no"));
    const auto under_file = out / "report.html";
    EXPECT_EQ(
        f.error("load.export", Json{{"format", "html"}, {"runId", run_id}, {"id", id}, {"path", under_file.string()}}),
        "io: Could not save to " + under_file.string() + ": Not a directory");
    // The report is written in place: a link at the path is written through and stays a link, and
    // an existing file keeps its permissions.
    const auto target = f.dir / "kept.json", link = f.dir / "link.json";
    { std::ofstream(target) << "old"; }
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::create_symlink(target, link);
    for (const auto& path : {link, target}) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(
            f.ok("load.export", Json{{"format", "json"}, {"runId", run_id}, {"id", id}, {"path", path.string()}})
                .is_null());
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(Json::parse(f.slurp(target))["totals"]["requests"], listed[0]["requests"]);
        EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(f.error("load.export", Json{{"format", "Json"}, {"runId", run_id}, {"id", id}, {"path", out.string()}}),
              "invalidInput: Unknown report format 'Json'");
    EXPECT_EQ(f.error("load.export", Json{{"format", "Json"}, {"runId", "gone"}, {"id", id}, {"path", out.string()}}),
              "notFound: That run is no longer available");
    EXPECT_EQ(f.error("load.run", Json{{"runId", "a_b"}, {"id", ".."}}), "invalidInput: Invalid run id");

    EXPECT_TRUE(f.ok("load.deleteRun", Json{{"runId", run_id}, {"id", id}}).is_null());
    EXPECT_TRUE(f.ok("load.deleteRun", Json{{"runId", run_id}, {"id", id}}).is_null());
    EXPECT_EQ(f.ok("load.runs", Json{{"id", id}}), Json::array());
}

TEST(LoadMethods, OAuth2TargetsSendTheTokenObtainedAtStart) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    const std::string auth =
        "auth:\n  type: oauth2\n  grantType: clientCredentials\n  tokenUrl: '{{base}}/token'\n  clientId: app\n"
        "  clientSecret: s3cret\n";
    ws.request("ok.yaml", "Ok", "{{base}}/ok", auth);
    ws.request("two.yaml", "Two", "{{base}}/two", auth);
    Fixture f;
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    auto test = test_json("ok.yaml", 1);
    test["targets"].push_back(Json{{"request", "two.yaml"}});
    const auto id = f.ok("load.create", Json{{"test", test}}).get<std::string>();
    f.ok("load.start", Json{{"test", test}, {"id", id}});
    EXPECT_TRUE(wait_until_idle(f).is_null());
    std::size_t tokens = 0, sent = 0;
    for (const auto& line : nginx.lines()) {
        if (line.find(" /token ") != std::string::npos) {
            ++tokens;
            continue;
        }
        ++sent;
        EXPECT_TRUE(line.ends_with("[Bearer tok-1]")) << line;
    }
    EXPECT_GE(tokens, 1u);  // the second target may take the first one's stored token
    EXPECT_LE(tokens, 2u);
    EXPECT_GT(sent, 0u);
    auto listed = f.ok("load.runs", Json{{"id", id}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["requests"].get<std::uint64_t>(), sent);
}

TEST(LoadMethods, AStoppedRunIsStoredAndItsHistoryFollowsItsTest) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    Fixture f;
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    const auto id = f.ok("load.create", Json{{"test", test_json("ok.yaml", 600)}}).get<std::string>();
    auto started = f.ok("load.start", Json{{"test", test_json("ok.yaml", 600)}, {"id", id}, {"confirmed", false}});
    const auto run_id = started["runId"].get<std::string>();
    f.ok("workspace.close");
    EXPECT_FALSE(f.ok("load.active").is_null());  // a run outlives its workspace
    EXPECT_TRUE(f.ok("load.stop", Json{{"runId", run_id}}).is_null());
    EXPECT_TRUE(wait_until_idle(f).is_null());
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    auto listed = f.ok("load.runs", Json{{"id", id}});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["stoppedEarly"], true);

    // Saved under a new name, the test takes its run history along; deleted, the history goes.
    auto renamed = test_json("ok.yaml", 600);
    renamed["name"] = "Renamed load";
    const auto new_id = f.ok("load.save", Json{{"test", renamed}, {"id", id}}).get<std::string>();
    ASSERT_NE(new_id, id);
    EXPECT_EQ(f.ok("load.runs", Json{{"id", new_id}}).size(), 1u);
    EXPECT_EQ(f.ok("load.runs", Json{{"id", id}}), Json::array());
    EXPECT_TRUE(f.ok("load.delete", Json{{"id", new_id}}).is_null());
    EXPECT_EQ(f.ok("load.runs", Json{{"id", new_id}}), Json::array());
    EXPECT_FALSE(std::filesystem::exists(ws.root / "loadtests" / (new_id + ".yaml")));

    EXPECT_EQ(f.error("load.nope"), "notFound: Unknown method 'load.nope'");
    EXPECT_TRUE(f.error("load.create", Json::object()).starts_with("invalidInput: Invalid parameters: "));
    EXPECT_NE(f.error("load.create", Json::object()).find("test"), std::string::npos);
    EXPECT_EQ(f.error("load.delete", Json{{"id", "..."}}), "invalidInput: Invalid load test id '...'");
}

// The data file (up to 50 MB) is read on the blocking pool: with every thread of the pool held, a
// start waits for it while another command on the same runtime is answered, and once the pool is
// free the start answers with the file's problem.
TEST(LoadMethods, TheDataFileIsReadOnTheBlockingPool) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.write("rows.csv", "id\n\"open\n");
    Fixture f;
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    auto test = test_json("ok.yaml", 1);
    test["dataFile"] = "rows.csv";
    const auto id = f.ok("load.create", Json{{"test", test}}).get<std::string>();

    struct HeldPool {
        std::mutex m;
        std::condition_variable cv;
        int started = 0;
        bool released = false;
        void release() {
            std::lock_guard lock(m);
            released = true;
            cv.notify_all();
        }
        ~HeldPool() { release(); }
    } held;
    constexpr int pool_threads = 2;
    for (int i = 0; i < pool_threads; ++i)
        boost::asio::post(f.api->blocking_pool(), [&held] {
            std::unique_lock lock(held.m);
            ++held.started;
            held.cv.notify_all();
            held.cv.wait(lock, [&held] { return held.released; });
        });
    {
        std::unique_lock lock(held.m);
        // The limit only bounds a hang.
        ASSERT_TRUE(held.cv.wait_for(lock, std::chrono::seconds(30), [&held] { return held.started == pool_threads; }));
    }

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    const auto pump = [&io](auto& answer) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < limit)
            io.run_one_for(std::chrono::milliseconds(100));
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    auto start =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                              rpc(f.api, "load.start", Json{{"test", test}, {"id", id}}), boost::asio::use_future);
    auto active = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), rpc(f.api, "load.active", nullptr),
                                        boost::asio::use_future);
    ASSERT_TRUE(pump(active));
    auto answer = active.get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->is_null());
    EXPECT_NE(start.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    held.release();
    ASSERT_TRUE(pump(start));
    auto refused = start.get();
    ASSERT_FALSE(refused) << refused->dump();
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(refused.error().message, "The CSV data has a quote on line 2 that is never closed");
}

}  // namespace
}  // namespace tavrel::api::methods_testing
