// The run store in a temporary data folder: folder names made of test ids, run ids checked
// first, runs saved, listed newest first and read back, damaged files told apart from missing
// ones, and pruning that keeps the 30 newest run files and touches nothing else.
#include <gtest/gtest.h>

#include <fstream>

#include "load/store/run_store.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::load::store {
namespace {

namespace fs = std::filesystem;

metrics::Summary summary_at(double started_at) {
    metrics::Summary s;
    s.started_at = started_at;
    s.duration_ms = 2000;
    s.totals.requests = 40;
    s.totals.latency.p95 = 3.5;
    s.passed = true;
    return s;
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LoadRunStore, FolderAndFileNamesFromIds) {
    const fs::path data = "/data";
    const struct {
        std::string id;
        std::optional<std::string> folder;  // none: refused
    } cases[] = {{"../x", "_x"},       {"a/b\tc", "a_b_c"},      {"Café Ünï 東京", "Café Ünï 東京"},
                 {"..", std::nullopt}, {"  . ", std::nullopt},   {"My test.v2", "My test.v2"},
                 {" .x. ", "x"}};
    for (const auto& c : cases) {
        auto dir = load_runs_dir(data, "ws-key", c.id);
        if (!c.folder) {
            ASSERT_FALSE(dir) << c.id;
            EXPECT_EQ(dir.error().code, "invalidInput");
            EXPECT_EQ(dir.error().message, "Invalid load test id '" + c.id + "'");
            continue;
        }
        ASSERT_TRUE(dir) << c.id;
        EXPECT_EQ(*dir, data / "load-runs" / "ws-key" / *c.folder) << c.id;
    }
    for (const char* bad : {"", "a_b", "a.b", "../a", "a/b"}) {
        auto f = run_file_path(data, "k", "..", bad);  // the run id is judged before the test id
        ASSERT_FALSE(f) << bad;
        EXPECT_EQ(f.error().message, "Invalid run id");
    }
    EXPECT_EQ(*run_file_path(data, "k", "t", "Ab-09"), data / "load-runs" / "k" / "t" / "Ab-09.json");
}

TEST(LoadRunStore, SavesListsNewestFirstAndReadsBack) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "load-runs" / "k" / "test";
    EXPECT_TRUE(list_load_runs(dir).empty());
    save_load_run(dir, "run-a", summary_at(1000));
    save_load_run(dir, "run-b", summary_at(3000));
    save_load_run(dir, "run-c", summary_at(2000));
    write(dir / "other.json", R"({"something":"else"})");
    write(dir / "cut.json", R"({"record":{"runId":"cut","startedAt":)");
    auto s = summary_at(5000);
    write(dir / "nosummary.json", metrics::stored_run_text(metrics::run_record_of("nosummary", s), s)
                                      .substr(0, metrics::stored_run_text(metrics::run_record_of("nosummary", s), s)
                                                     .find(",\"summary\"")) +
                                      "}");

    const auto runs = list_load_runs(dir);
    std::vector<std::string> ids;
    for (const auto& r : runs) ids.push_back(r.run_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nosummary", "run-b", "run-c", "run-a"}));
    EXPECT_EQ(runs[1].requests, 40u);
    EXPECT_EQ(runs[1].p95, 3.5);
    EXPECT_FALSE(runs[1].error.has_value());

    auto back = read_stored_run(dir / "run-b.json");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, summary_at(3000));

    const struct {
        const char* file;
        const char* code;
        const char* starts;
    } failures[] = {{"gone.json", "notFound", "That run is no longer available"},
                    {"cut.json", "parse", "The saved run can't be read: "},
                    {"other.json", "parse", "The saved run can't be read: missing field `record`"},
                    {"nosummary.json", "parse", "The saved run can't be read: missing field `summary`"}};
    for (const auto& f : failures) {
        auto r = read_stored_run(dir / f.file);
        ASSERT_FALSE(r) << f.file;
        EXPECT_EQ(r.error().code, f.code) << f.file;
        EXPECT_TRUE(r.error().message.starts_with(f.starts)) << r.error().message;
    }
    const auto record = metrics::to_value(metrics::run_record_of("twice", s)).dump();
    write(dir / "twice.json", "{\"record\":" + record + ",\"record\":" + record + "}");
    EXPECT_TRUE(read_stored_run(dir / "twice.json")
                    .error()
                    .message.starts_with("The saved run can't be read: duplicate field `record`"));
}

TEST(LoadRunStore, PruningKeepsTheThirtyNewestRunFilesOnly) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "runs";
    fs::create_directories(dir);
    write(dir / "notes.txt", "mine");
    fs::create_directories(dir / "sub.json");
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 30; ++i) {
        const auto id = "r" + std::to_string(i);
        save_load_run(dir, id, summary_at(i));
        fs::last_write_time(dir / (id + ".json"), base + std::chrono::seconds(i));
    }
    fs::last_write_time(dir / "r0.json", base + std::chrono::minutes(30));  // the oldest run, touched later
    save_load_run(dir, "r30", summary_at(30));
    EXPECT_TRUE(fs::exists(dir / "r0.json"));
    EXPECT_FALSE(fs::exists(dir / "r1.json"));
    EXPECT_TRUE(fs::exists(dir / "r30.json"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub.json"));
    EXPECT_EQ(list_load_runs(dir).size(), 30u);
}

}  // namespace
}  // namespace tavrel::load::store
