// A collection run sends the requests as they stood when the run began: the selection reads each
// request file once, and every send of the run (every request, every iteration) sends what was
// read then. The folders' "_folder.yaml" settings (inherited headers, authentication and folder
// scripts) are read as each request starts, so an edit of them reaches the rest of the run. Real files in a temporary folder, the real sender, a recording server on 127.0.0.1;
// the opens are counted by the kernel (inotify), not through a seam in the code.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <functional>
#include <map>

#include "api/runner/collection_run.hpp"
#include "api/runner/direct_sender.hpp"
#include "api/runner/selection.hpp"
#include "api/script/script_state.hpp"
#include "api/tests/open_counter.hpp"
#include "api/tests/runner/run_peer.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "engine/http/tls.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::runner {
namespace run_snapshot_test {

namespace fs = std::filesystem;
using tavrel::api::testing::OpenCounter;
using tavrel::testing::RunPeer;

// A control on the real clock that hands each result to the test as it comes.
class HookedControl final : public RunControl {
public:
    std::function<void(const RunResult&)> on_result;
    std::vector<RunResult> results;

    Clock::time_point now() override { return Clock::now(); }
    double wall_ms() override { return 0; }
    bool cancelled() override { return false; }
    core::Task<bool> pause(std::chrono::milliseconds) override { co_return true; }
    void publish(const RunResult& r) override {
        results.push_back(r);
        if (on_result) on_result(r);
    }
};

// Two folders, one inside the other, each with a header and a pre-request script that leave
// their mark in the order the scripts run ("trail"); the outer one gives the bearer token that
// the requests inherit. Three requests in the inner folder, one in the outer.
struct Fixture {
    Fixture() {
        write("tavrel.yaml",
              "version: 1\nid: snap\nname: Snap\nvariables:\n- key: base\n  value: " + server.base() + "\n");
        outer("blue", "one", "o");
        write("requests/team/inner/_folder.yaml",
              "name: Inner\nseq: 0\nheaders:\n- key: X-Inner\n  value: in\n"
              "scripts:\n  preRequest: pm.variables.set('trail', pm.variables.get('trail') + 'i');\n");
        for (const char* name : {"a", "b", "c"})
            request(std::string("requests/team/inner/") + name + ".yaml", name,
                    "'{{base}}/echo?" + std::string(name) + "={{trail}}'");
        request("requests/team/z.yaml", "z", "'{{base}}/echo?z={{trail}}'");
    }

    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((dir.path / "ws" / rel).parent_path());
        std::ofstream(dir.path / "ws" / rel, std::ios::binary | std::ios::trunc) << text;
    }
    // The outer folder: its header value, bearer token and the mark its script leaves.
    void outer(const std::string& team, const std::string& token, const std::string& mark) {
        write("requests/team/_folder.yaml",
              "name: Team\nseq: 0\nheaders:\n- key: X-Team\n  value: " + team + "\nauth:\n  type: bearer\n  token: " +
                  token + "\nscripts:\n  preRequest: pm.variables.set('trail', '" + mark + "');\n");
    }
    void request(const std::string& rel, const std::string& name, const std::string& url) {
        write(rel, "name: " + name + "\nseq: " + std::to_string(seq++) + "\nmethod: GET\nurl: " + url +
                       "\nscripts:\n  preRequest: pm.variables.set('trail', pm.variables.get('trail') + 'r');\n");
    }

    // One run of the folder "team", as `tavrel run -f team -n <iterations>` makes it.
    StoredRun run(std::uint32_t iterations, HookedControl& control) {
        auto ws = workspace::Workspace::open(dir.path / "ws");
        EXPECT_TRUE(ws) << ws.error().message;
        auto selection = select_run_entries(*ws, "team", std::nullopt);
        EXPECT_TRUE(selection) << selection.error();
        const auto scope = workspace::send_scope(*ws, {});
        DirectSenderOptions options;
        options.road.ws = *ws;
        options.road.ws.meta = scope.meta;
        options.road.tls = &tls;
        options.road.blocking = &rt.blocking();
        options.road.redactions = scope.redactions;
        options.scripts = script::script_state(scope, std::nullopt);
        DirectSender sender(std::move(options));
        RunConfig config;
        config.name = selection->name;
        config.entries = std::move(selection->entries);
        config.iterations = iterations;
        return boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()),
                                     run_collection(std::move(config), sender, control), boost::asio::use_future)
            .get();
    }

    // What each request the server got carried, in order: the target, "X-Team", "X-Inner" and
    // "Authorization".
    std::vector<std::string> seen() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            auto value = [&r](const char* name) {
                const auto* v = r.header(name);
                return v ? *v : std::string("-");
            };
            out.push_back(r.target + " " + value("X-Team") + " " + value("X-Inner") + " " + value("Authorization"));
        }
        return out;
    }

    RunPeer server;
    testsupport::TempDir dir{"tavrel-run-snapshot"};
    int seq = 0;
    core::Runtime rt{2, 2};
    engine::http::TlsConfigCache tls;
};

// What `Fixture::seen` gives for that many iterations of the files as the fixture writes them:
// the marks of the outer folder's, the inner folder's and the request's scripts in that order.
std::vector<std::string> as_first_written(int iterations) {
    const std::vector<std::string> one = {"/echo?a=oir blue in Bearer one", "/echo?b=oir blue in Bearer one",
                                          "/echo?c=oir blue in Bearer one", "/echo?z=or blue - Bearer one"};
    std::vector<std::string> out;
    for (int i = 0; i < iterations; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Each request file is read once for the whole run; each "_folder.yaml" once by the selection's
// walk and once more as each request below it starts (one read serves its scripts and its
// rendering): for these twelve sends, 1 + 12 opens of the outer folder's settings and 1 + 9 of
// the inner one's.
TEST(RunSnapshot, ARunReadsEachRequestFileOnceAndTheFoldersAsEachRequestStarts) {
    Fixture f;
    OpenCounter opens;
    for (const char* rel : {"team/_folder.yaml", "team/inner/_folder.yaml", "team/inner/a.yaml", "team/inner/b.yaml",
                            "team/inner/c.yaml", "team/z.yaml"})
        ASSERT_TRUE(opens.watch(f.dir.path / "ws" / "requests" / rel, rel)) << rel;
    HookedControl control;
    const auto run = f.run(3, control);
    EXPECT_EQ(opens.take(), (std::map<std::string, int>{{"team/_folder.yaml", 13},
                                                        {"team/inner/_folder.yaml", 10},
                                                        {"team/inner/a.yaml", 1},
                                                        {"team/inner/b.yaml", 1},
                                                        {"team/inner/c.yaml", 1},
                                                        {"team/z.yaml", 1}}));

    // What was sent is what the folders say, the scripts in their order, in every iteration.
    EXPECT_TRUE(run.summary.passed);
    EXPECT_EQ(f.seen(), as_first_written(3));
}

// The outer folder's header, token and script, and a request's URL, changed on disk once the
// first result is out: the rest of the run takes the folder's new settings but still sends the
// request as it was read at the start; the next run sends the new request.
TEST(RunSnapshot, FolderEditsDuringARunApplyToItsNextRequestsAndRequestEditsToTheNextRun) {
    Fixture f;
    HookedControl control;
    control.on_result = [&f](const RunResult& r) {
        if (r.seq != 1) return;
        f.outer("red", "two", "O");
        f.write("requests/team/inner/b.yaml", "name: b\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?moved=1'\n");
    };
    EXPECT_TRUE(f.run(2, control).summary.passed);
    ASSERT_EQ(control.results.size(), 8u);
    const std::string b = "/echo?b=Oir red in Bearer two", c = "/echo?c=Oir red in Bearer two",
                      z = "/echo?z=Or red - Bearer two";
    EXPECT_EQ(f.seen(), (std::vector<std::string>{"/echo?a=oir blue in Bearer one", b, c, z,
                                                  "/echo?a=Oir red in Bearer two", b, c, z}));

    HookedControl next;
    EXPECT_TRUE(f.run(1, next).summary.passed);
    const auto seen = f.seen();
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 8, seen.end()),
              (std::vector<std::string>{"/echo?a=Oir red in Bearer two", "/echo?moved=1 red in Bearer two",
                                        "/echo?c=Oir red in Bearer two", "/echo?z=Or red - Bearer two"}));
}

// Requests named by path (an agent's run_collection, the window's chosen requests) are read with
// the tree once, wherever they lie: one below the chosen folder, one beside it, one the tree does
// not have. Each keeps the name the tree gives it, or its file name.
TEST(RunSnapshot, NamedRequestsAreReadOnceWithTheTreeWhereverTheyLie) {
    Fixture f;
    f.request("requests/team/zed.yaml", "Zed", "'{{base}}/echo'");
    OpenCounter opens;
    for (const char* rel : {"team/_folder.yaml", "team/inner/_folder.yaml", "team/inner/a.yaml", "team/zed.yaml"})
        ASSERT_TRUE(opens.watch(f.dir.path / "ws" / "requests" / rel, rel)) << rel;
    auto ws = workspace::Workspace::open(f.dir.path / "ws");
    ASSERT_TRUE(ws) << ws.error().message;
    auto selection = select_run_entries(
        *ws, "team/inner", std::vector<std::string>{"team/inner/a.yaml", "team/zed.yaml", "team/gone.yaml"});
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(
        opens.take(),
        (std::map<std::string, int>{
            {"team/_folder.yaml", 1}, {"team/inner/_folder.yaml", 1}, {"team/inner/a.yaml", 1}, {"team/zed.yaml", 1}}));
    std::vector<std::string> names;
    for (const auto& e : selection->entries) names.push_back(e.name + (e.saved() ? "" : " (unreadable)"));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "Zed", "gone (unreadable)"}));
}

// A request file the walk could not read is named in a spelling no tree node uses: the entry
// still says why it cannot be read, as a fresh read of the file says, without reading it again.
TEST(RunSnapshot, ANamedRequestTheWalkCouldNotReadSaysWhy) {
    Fixture f;
    f.write("requests/team/broken.yaml", "name: [unclosed\n");
    auto ws = workspace::Workspace::open(f.dir.path / "ws");
    ASSERT_TRUE(ws) << ws.error().message;
    const auto fresh = workspace::read_request_file(f.dir.path / "ws" / "requests" / "team" / "broken.yaml");
    ASSERT_FALSE(fresh);
    OpenCounter opens;
    ASSERT_TRUE(opens.watch(f.dir.path / "ws" / "requests" / "team" / "broken.yaml", "broken"));
    auto selection = select_run_entries(*ws, "team/inner", std::vector<std::string>{"/team/broken.yaml"});
    ASSERT_TRUE(selection) << selection.error();
    ASSERT_EQ(selection->entries.size(), 1u);
    const auto& entry = selection->entries[0];
    EXPECT_FALSE(entry.saved());
    EXPECT_EQ(std::get<std::string>(entry.request), fresh.error().message);
    EXPECT_EQ(opens.take(), (std::map<std::string, int>{{"broken", 1}}));
}

}  // namespace run_snapshot_test
}  // namespace tavrel::api::runner
