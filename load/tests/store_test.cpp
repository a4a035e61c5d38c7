// The run store in a temporary data folder: folder names made of test ids, run ids checked
// first, runs saved, listed newest first and read back, damaged files told apart from missing
// ones, pruning that keeps the 30 newest entries of the folder, whatever their names, a file
// over the reading limit taken as gone, and a listing that fails part way kept to what it read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "load/run/runner.hpp"
#include "load/store/run_store.hpp"
#include "testsupport/listing_fault.hpp"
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
    // Alphanumeric in the Unicode sense whatever locales the machine has: numbers such as "½" and
    // "Ⅻ" stay, and so do the alphabetic marks (vowel signs, the fatha) and circled letters; other
    // marks (an acute accent, a virama), symbols, dashes and malformed bytes become "_".
    const struct {
        std::string id;
        std::optional<std::string> folder;  // none: refused
    } cases[] = {{"../x", "_x"},
                 {"a/b\tc", "a_b_c"},
                 {"Café Ünï 東京", "Café Ünï 東京"},
                 {"..", std::nullopt},
                 {"  . ", std::nullopt},
                 {"My test.v2", "My test.v2"},
                 {" .x. ", "x"},
                 {"½ ² Ⅻ ٣ ª", "½ ² Ⅻ ٣ ª"},
                 {"a→b€c—d", "a_b_c_d"},
                 {"e\u0301 क\u093F", "e_ क\u093F"},
                 {"த\u0BBFழ\u0BCD \u0628\u064E \u24B6", "த\u0BBFழ_ \u0628\u064E \u24B6"},
                 {"a\xff\xc3", "a__"}};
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
    write(dir / "nosummary.json",
          metrics::stored_run_text(metrics::run_record_of("nosummary", s), s)
                  .substr(0, metrics::stored_run_text(metrics::run_record_of("nosummary", s), s).find(",\"summary\"")) +
              "}");

    const auto runs = list_load_runs(dir);
    std::vector<std::string> ids;
    for (const auto& r : runs) ids.push_back(r.run_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"nosummary", "run-b", "run-c", "run-a"}));
    EXPECT_EQ(runs[1].requests, 40u);
    EXPECT_EQ(runs[1].p95, 3.5);
    EXPECT_FALSE(runs[1].error.has_value());

    // Runs that started in the same millisecond keep the order the folder lists them in.
    save_load_run(dir, "tie-1", summary_at(4000));
    save_load_run(dir, "tie-2", summary_at(4000));
    save_load_run(dir, "tie-3", summary_at(4000));
    std::vector<std::string> listed;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("tie-")) listed.push_back(e.path().stem().string());
    std::vector<std::string> ties;
    for (const auto& r : list_load_runs(dir))
        if (r.run_id.starts_with("tie-")) ties.push_back(r.run_id);
    EXPECT_EQ(ties, listed);
    for (const char* tie : {"tie-1", "tie-2", "tie-3"}) fs::remove(dir / (std::string(tie) + ".json"));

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
    const auto record = rec::to_value(metrics::run_record_of("twice", s)).dump();
    write(dir / "twice.json", "{\"record\":" + record + ",\"record\":" + record + "}");
    EXPECT_TRUE(read_stored_run(dir / "twice.json")
                    .error()
                    .message.starts_with("The saved run can't be read: duplicate field `record`"));
}

TEST(LoadRunStore, AListingThatFailsPartWayGivesTheRunsReadBeforeIt) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "load-runs" / "k" / "test";
    for (int i = 1; i <= 3; ++i) save_load_run(dir, fmt::format("run-{}", i), summary_at(1000 * i));
    // Listing never fails because of the folder: the program goes on with what was read.
    std::vector<metrics::LoadRunRecord> runs;
    {
        const testsupport::ArmedListing armed(dir, 3);  // of ".", ".." and the three files, in the folder's order
        EXPECT_NO_THROW(runs = list_load_runs(dir));
    }
    EXPECT_LT(runs.size(), 3u);
    EXPECT_EQ(list_load_runs(dir).size(), 3u);
}

// A run id of the runner's form (a lower-case version 4 UUID), numbered.
std::string run_id(int n) { return fmt::format("0000{:04x}-7e1a-4c2b-9d3e-0123456789ab", n); }

TEST(LoadRunStore, PruningKeepsTheThirtyNewestEntries) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "runs";
    fs::create_directories(dir);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 28; ++i) {
        save_load_run(dir, run_id(i), summary_at(i));
        fs::last_write_time(dir / (run_id(i) + ".json"), base + std::chrono::seconds(i));
    }
    fs::last_write_time(dir / (run_id(0) + ".json"), base + std::chrono::minutes(30));  // the oldest, touched later
    // Entries of other names count like run files: a file older than every run, a folder that is
    // older still and a file newer than every run. 28 runs and these three: nothing is pruned yet.
    write(dir / "notes.txt", "mine");
    fs::last_write_time(dir / "notes.txt", base - std::chrono::minutes(5));
    fs::create_directories(dir / "folder");
    fs::last_write_time(dir / "folder", base - std::chrono::minutes(10));
    write(dir / "later.json", "{}");
    fs::last_write_time(dir / "later.json", base + std::chrono::minutes(40));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 31);
    // 32 entries: the two oldest go; the folder is one of them but cannot be removed, so it stays.
    save_load_run(dir, run_id(28), summary_at(28));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / (run_id(1) + ".json")));
    // 32 again: the folder, still the oldest, and then run 1 (run 0 was touched later).
    save_load_run(dir, run_id(29), summary_at(29));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / (run_id(1) + ".json")));
    EXPECT_TRUE(fs::exists(dir / (run_id(0) + ".json")));
    EXPECT_TRUE(fs::exists(dir / (run_id(2) + ".json")));
    EXPECT_TRUE(fs::exists(dir / (run_id(29) + ".json")));
    EXPECT_TRUE(fs::exists(dir / "later.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 31);
    EXPECT_EQ(list_load_runs(dir).size(), 29u);
}

// A run's id is a version 4 UUID in its 36-character lower-case hyphenated form, 8-4-4-4-12.
TEST(LoadRunStore, TheRunnersIdsAreVersionFourUuids) {
    for (int i = 0; i < 64; ++i) {
        const auto id = run::new_run_id();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
            if (dash) EXPECT_EQ(id[at], '-') << id;
            else EXPECT_TRUE((id[at] >= '0' && id[at] <= '9') || (id[at] >= 'a' && id[at] <= 'f')) << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    }
}

// Runs saved under the runner's own ids are pruned oldest first.
TEST(LoadRunStore, TheRunnersIdsArePrunedRunFiles) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "runs";
    std::vector<std::string> ids;
    for (int i = 0; i < 31; ++i) {
        ids.push_back(run::new_run_id());
        save_load_run(dir, ids.back(), summary_at(i));
        fs::last_write_time(dir / (ids.back() + ".json"),
                            fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(i));
    }
    save_load_run(dir, run::new_run_id(), summary_at(31));
    EXPECT_FALSE(fs::exists(dir / (ids[0] + ".json")));
    EXPECT_FALSE(fs::exists(dir / (ids[1] + ".json")));
    EXPECT_TRUE(fs::exists(dir / (ids[2] + ".json")));
    EXPECT_EQ(list_load_runs(dir).size(), 30u);
}

// A file over the 50 MB reading limit is not read: to the user it is a run that is gone. One of
// exactly 50 MB is read, and its padding makes it a damaged run.
TEST(LoadRunStore, AFileOverTheReadingLimitIsNoLongerAvailable) {
    testsupport::TempDir tmp;
    const auto dir = tmp.path / "runs";
    save_load_run(dir, run_id(1), summary_at(1));
    const auto file = dir / (run_id(1) + ".json");
    fs::resize_file(file, 52428800);  // sparse: nothing is written
    auto last = read_stored_run(file);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().code, "parse");
    EXPECT_TRUE(last.error().message.starts_with("The saved run can't be read: ")) << last.error().message;
    fs::resize_file(file, 52428801);
    auto r = read_stored_run(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "notFound");
    EXPECT_EQ(r.error().message, "That run is no longer available");
    EXPECT_TRUE(list_load_runs(dir).empty());
}

}  // namespace
}  // namespace tavrel::load::store
