#include "workspace/store/history.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "testsupport/temp_dir.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/tests/log_lines.hpp"

namespace tavrel::workspace {
namespace history_test {

using testsupport::TempDir;

NewHistoryEntry row(std::string ws, std::string method, std::string url) {
    NewHistoryEntry r;
    r.workspace = std::move(ws);
    r.request.name = "r";
    r.request.method = std::move(method);
    r.url = std::move(url);
    r.status = 200;
    return r;
}

// Puts `text` in place of the stored request of row `id`, through a connection of its own, as a
// damaged file or an older program may have left it.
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

// The stored request text of row `id`, read through a connection of its own.
std::string stored_request_text(const std::filesystem::path& file, std::int64_t id) {
    sqlite3* other = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(other, "SELECT request_json FROM history WHERE id = ?1", -1, &q, nullptr), SQLITE_OK);
    sqlite3_bind_int64(q, 1, id);
    std::string text;
    if (sqlite3_step(q) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(other);
    return text;
}

std::vector<std::string> urls(const std::vector<HistoryEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.url);
    return out;
}

TEST(History, AddsTrimsPerWorkspaceAndSearchesNewestFirst) {
    TempDir t;
    auto h = History::open(t.path / "data" / "history.sqlite3");
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto& db = **h;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(db.add(row("w", "GET", "https://a.test/" + std::to_string(i)), 100).has_value());
    ASSERT_TRUE(db.add(row("other", "GET", "https://o.test/"), 100).has_value());
    ASSERT_TRUE(db.add(row("w", "POST", "https://a.test/5"), 3).has_value());
    auto all = db.search("w", "  ", 50, 0);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(urls(*all), (std::vector<std::string>{"https://a.test/5", "https://a.test/4", "https://a.test/3"}));
    EXPECT_EQ(db.search("other", "", 50, 0)->size(), 1u);

    ASSERT_TRUE(db.add(row("w", "GET", "https://a.test/6"), 0).has_value());
    EXPECT_EQ(urls(*db.search("w", "", 50, 0)), std::vector<std::string>{"https://a.test/6"});

    struct stat st {};
    ::stat((t.path / "data" / "history.sqlite3").c_str(), &st);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A status, an error, a duration and a size are each read back as stored, whether or not the
// others are there.
TEST(History, StatusErrorDurationAndSizeReadBackEachOnItsOwn) {
    TempDir t;
    auto h = History::open(t.path / "data" / "history.sqlite3");
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto& db = **h;
    auto answered = row("w", "GET", "https://a.test/answered");
    auto failed = row("w", "GET", "https://a.test/failed");
    answered.duration_ms = 12.5;
    answered.size = 2048;
    failed.status.reset();
    failed.error = "Connection refused";
    ASSERT_TRUE(db.add(answered, 100).has_value());
    ASSERT_TRUE(db.add(failed, 100).has_value());
    auto page = db.search("w", "", 50, 0);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(urls(*page), (std::vector<std::string>{"https://a.test/failed", "https://a.test/answered"}));
    EXPECT_EQ((*page)[0].status, std::nullopt);
    EXPECT_EQ((*page)[0].error, "Connection refused");
    EXPECT_EQ((*page)[0].duration_ms, std::nullopt);
    EXPECT_EQ((*page)[0].size, std::nullopt);
    EXPECT_EQ((*page)[1].status, 200);
    EXPECT_EQ((*page)[1].error, std::nullopt);
    EXPECT_EQ((*page)[1].duration_ms, 12.5);
    EXPECT_EQ((*page)[1].size, 2048);
}

// A stored status reads back up to 65535; a row holding one outside 0 to 65535 (a file written by
// something else) fails the search, naming the value.
TEST(History, AStoredStatusOutsideSixteenBitsIsRefused) {
    TempDir t;
    const auto path = t.path / "history.sqlite3";
    auto h = History::open(path);
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto& db = **h;
    ASSERT_TRUE(db.add(row("w", "GET", "https://a.test/"), 10));
    auto set_status = [&](const char* value) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        const auto sql = std::string("UPDATE history SET status = ") + value;
        ASSERT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    };
    const std::pair<const char*, const char*> cases[] = {{"0", ""},
                                                         {"65535", ""},
                                                         {"65536", "History database error: status 65536 out of range"},
                                                         {"-1", "History database error: status -1 out of range"}};
    for (const auto& [value, refusal] : cases) {
        SCOPED_TRACE(value);
        set_status(value);
        auto page = db.search("w", "", 50, 0);
        if (*refusal) {
            ASSERT_FALSE(page.has_value());
            EXPECT_EQ(page.error().message, refusal);
        } else {
            ASSERT_TRUE(page.has_value()) << page.error().message;
            ASSERT_EQ(page->size(), 1u);
            EXPECT_EQ((*page)[0].status, std::stoi(value));
        }
    }
}

// A batch lands whole, in order, and each of its workspaces keeps only its newest rows.
TEST(History, AddsRowsInOneBatchAndTrimsEachWorkspace) {
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto& db = **h;
    ASSERT_TRUE(db.add(row("w", "GET", "https://a.test/old"), 100).has_value());
    std::vector<NewHistoryEntry> batch;
    for (int i = 0; i < 4; ++i) batch.push_back(row("w", "GET", "https://a.test/" + std::to_string(i)));
    batch.push_back(row("other", "PUT", "https://o.test/"));
    auto ids = db.add_rows(batch, 3);
    ASSERT_TRUE(ids.has_value()) << ids.error().message;
    ASSERT_EQ(ids->size(), batch.size());
    EXPECT_TRUE(std::is_sorted(ids->begin(), ids->end()));
    EXPECT_EQ(urls(*db.search("w", "", 50, 0)),
              (std::vector<std::string>{"https://a.test/3", "https://a.test/2", "https://a.test/1"}));
    const auto other = db.search("other", "", 50, 0);
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ((*other)[0].id, ids->back());
    EXPECT_EQ((*other)[0].method, "PUT");

    // Fewer rows than the limit: nothing is trimmed; an empty batch adds nothing.
    ASSERT_TRUE(db.add_rows(std::vector<NewHistoryEntry>{row("fresh", "GET", "u")}, 500).has_value());
    EXPECT_EQ(db.search("fresh", "", 50, 0)->size(), 1u);
    EXPECT_TRUE(db.add_rows({}, 10)->empty());
    EXPECT_EQ(db.search("w", "", 50, 0)->size(), 3u);
}

// A row keeps its request as the request's compact text, credentials as they were handed in (the
// caller has protected them), and its method is the request's own. A search gives the request
// read back, its credentials as the reader's `reveal` gives them: left empty without one.
TEST(History, ARowKeepsTheRequestItWasGiven) {
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto entry = row("w", "PATCH", "https://a.test/orders/7");
    entry.request.url = "https://a.test/orders/{{id}}";
    entry.request.headers = {{"X-Trace", "on", true, ""}};
    entry.request.auth = BearerAuth{"stored-form-of-the-token", "Bearer"};
    entry.request_path = "orders/patch.yaml";
    const auto id = (*h)->add(entry, 10);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(stored_request_text(t.path / "history.sqlite3", *id),
              files::write_request_text(entry.request, [](std::string_view v) { return std::string(v); }));
    const files::RevealSecret as_stored = [](std::string_view v) { return std::optional<std::string>(v); };
    auto page = (*h)->search("w", "patch", 10, 0, as_stored);
    ASSERT_TRUE(page.has_value()) << page.error().message;
    ASSERT_EQ(page->size(), 1u);
    const auto& kept = (*page)[0];
    EXPECT_EQ(kept.id, *id);
    EXPECT_EQ(kept.method, "PATCH");
    EXPECT_EQ(kept.url, "https://a.test/orders/7");
    EXPECT_EQ(kept.request_path, "orders/patch.yaml");
    EXPECT_EQ(kept.request, entry.request);

    auto plain = (*h)->search("w", "patch", 10, 0);
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    ASSERT_EQ(plain->size(), 1u);
    auto without = entry.request;
    without.auth = BearerAuth{"", "Bearer"};
    EXPECT_EQ((*plain)[0].request, without);
}

// The trim runs after the insert: when it fails, the add reports the failure and the new row
// stays in the history.
TEST(History, AFailedTrimKeepsTheNewRow) {
    TempDir t;
    const auto path = t.path / "history.sqlite3";
    auto h = History::open(path);
    ASSERT_TRUE(h.has_value()) << h.error().message;
    auto& db = **h;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.add(row("w", "GET", "https://a.test/" + std::to_string(i)), 10));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "CREATE TRIGGER refuse BEFORE DELETE ON history BEGIN SELECT RAISE(ABORT, 'kept'); END;",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(other);

    auto added = db.add(row("w", "GET", "https://a.test/new"), 1);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message, "History database error: kept");
    EXPECT_EQ(urls(*db.search("w", "", 50, 0)),
              (std::vector<std::string>{"https://a.test/new", "https://a.test/1", "https://a.test/0"}));

    // A batch over two workspaces keeps the rows of both; once deleting is allowed again, the
    // next add trims as before.
    auto both = db.add_rows(std::vector<NewHistoryEntry>{row("w", "GET", "https://a.test/w"), row("v", "PUT", "v")}, 1);
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(db.search("w", "", 50, 0)->size(), 4u);
    EXPECT_EQ(db.search("v", "", 50, 0)->size(), 1u);
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    auto last = db.add(row("w", "GET", "https://a.test/last"), 2);
    ASSERT_TRUE(last.has_value()) << last.error().message;
    EXPECT_EQ(urls(*db.search("w", "", 50, 0)), (std::vector<std::string>{"https://a.test/last", "https://a.test/w"}));
    EXPECT_EQ(db.search("v", "", 50, 0)->size(), 1u);
}

// The schema is the history table and its one index; no other index is made.
TEST(History, TheSchemaIsTheTableAndItsIndex) {
    TempDir t;
    const auto path = t.path / "history.sqlite3";
    ASSERT_TRUE(History::open(path).has_value());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name", -1,
                                 &q, nullptr),
              SQLITE_OK);
    while (sqlite3_step(q) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    sqlite3_close(db);
    EXPECT_EQ(names, (std::vector<std::string>{"history", "history_ws_time"}));
}

TEST(History, SearchTextIsLiteral) {
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    auto& db = **h;
    for (const char* u :
         {"https://x/50%off", "https://x/500", "https://x/a_b", "https://x/axb", "https://x/back\\slash"})
        ASSERT_TRUE(db.add(row("w", "GET", u), 100).has_value());
    EXPECT_EQ(urls(*db.search("w", "50%", 50, 0)), std::vector<std::string>{"https://x/50%off"});
    EXPECT_EQ(urls(*db.search("w", "a_b", 50, 0)), std::vector<std::string>{"https://x/a_b"});
    EXPECT_EQ(urls(*db.search("w", "k\\s", 50, 0)), std::vector<std::string>{"https://x/back\\slash"});
    EXPECT_EQ(db.search("w", "get", 50, 0)->size(), 5u);
}

using tests::LogLines;

TEST(History, UnreadableRowsAreSkippedAndLeaveTheirPageShort) {
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    auto& db = **h;
    ASSERT_TRUE(db.add(row("w", "GET", "https://x/1"), 100).has_value());
    const auto cut = db.add(row("w", "GET", "https://x/2"), 100);
    ASSERT_TRUE(cut.has_value());
    store_request_text(t.path / "history.sqlite3", *cut, "{");
    ASSERT_TRUE(db.add(row("w", "GET", "https://x/3"), 100).has_value());
    LogLines log;
    auto page = db.search("w", "", 2, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});  // a row left out says nothing
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(urls(*page), std::vector<std::string>{"https://x/3"});
    // The next page starts after the row left out: at the offset plus the limit.
    auto next = db.search("w", "", 2, 2);
    EXPECT_EQ(urls(*next), std::vector<std::string>{"https://x/1"});

    // JSON that is no request (here one without its name) is left out as well.
    const auto nameless = db.add(row("w", "GET", "https://x/4"), 100);
    ASSERT_TRUE(nameless.has_value());
    store_request_text(t.path / "history.sqlite3", *nameless, R"({"url":"https://x/4"})");
    auto own = db.search("w", "", 50, 0);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(urls(*own), (std::vector<std::string>{"https://x/3", "https://x/1"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(History, DeleteClearAndRepairOfAnUnusableFile) {
    TempDir t;
    const auto path = t.path / "history.sqlite3";
    { std::ofstream(path) << "this is not a database, it is plain text long enough to fill a header page......"; }
    auto h = History::open(path);
    ASSERT_TRUE(h.has_value()) << h.error().message;
    EXPECT_TRUE(std::filesystem::exists(t.path / "history.corrupt"));
    auto& db = **h;
    auto id = db.add(row("w", "GET", "https://x/1"), 10);
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(db.delete_entry(*id).has_value());
    ASSERT_TRUE(db.delete_entry(424242).has_value());
    ASSERT_TRUE(db.add(row("w", "GET", "https://x/2"), 10).has_value());
    ASSERT_TRUE(db.clear_workspace("w").has_value());
    EXPECT_TRUE(db.search("w", "", 10, 0)->empty());
    h->reset();
    auto again = History::open(path);
    ASSERT_TRUE(again.has_value());
}

TEST(History, ConcurrentAddsKeepTheirOwnIds) {
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    auto& db = **h;
    std::vector<std::thread> threads;
    std::vector<std::vector<std::int64_t>> ids(4);
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 50; ++i) ids[k].push_back(db.add(row("w", "GET", "u"), 1000).value());
        });
    for (auto& th : threads) th.join();
    std::set<std::int64_t> all;
    for (auto& v : ids) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 200u);
}

}  // namespace history_test

// What a removed history row held is gone from the database file and from its write-ahead log:
// read as bytes, neither keeps the row's text once the row is deleted or cleared, nor once a
// trimmed row's database has been closed.
namespace history_scrub_test {

using testsupport::TempDir;

constexpr std::string_view kMarker = "Pw0rd-kept-in-an-old-row-4711";

NewHistoryEntry row_with(std::string ws, std::string url) {
    NewHistoryEntry r;
    r.workspace = std::move(ws);
    r.request.name = "r";
    r.request.url = url;
    r.url = std::move(url);
    r.status = 200;
    return r;
}

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Both files as they lie on disk while the database is open.
std::string on_disk(const std::filesystem::path& db) { return bytes_of(db) + bytes_of(db.string() + "-wal"); }

TEST(HistoryScrub, ARemovedRowLeavesNoTextInTheFileOrItsLog) {
    struct Case {
        const char* name;
        void (*remove)(History&, std::int64_t id);
        bool reopen;  // a trimmed row's older pages leave the log when the program closes it
    };
    const Case cases[] = {
        {"deleted", [](History& h, std::int64_t id) { ASSERT_TRUE(h.delete_entry(id)); }, false},
        {"cleared", [](History& h, std::int64_t) { ASSERT_TRUE(h.clear_workspace("w")); }, false},
        {"trimmed", [](History& h, std::int64_t) { ASSERT_TRUE(h.add(row_with("w", "https://a.test/next"), 1)); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto path = t.path / "history.sqlite3";
        auto h = History::open(path);
        ASSERT_TRUE(h) << h.error().message;
        ASSERT_TRUE((*h)->add(row_with("other", "https://o.test/kept"), 10));
        auto id = (*h)->add(row_with("w", "https://a.test/?token=" + std::string(kMarker)), 10);
        ASSERT_TRUE(id);
        ASSERT_NE(on_disk(path).find(kMarker), std::string::npos);  // the fixture shows the row
        c.remove(**h, *id);
        if (c.reopen) {
            h->reset();
            h = History::open(path);
            ASSERT_TRUE(h) << h.error().message;
        }
        auto page = (*h)->search("w", "", 10, 0);
        ASSERT_TRUE(page);
        for (const auto& r : *page) EXPECT_EQ(r.url.find(kMarker), std::string::npos);
        EXPECT_EQ(on_disk(path).find(kMarker), std::string::npos) << "still in the file or its log";
        // The other workspace's row is untouched.
        auto other = (*h)->search("other", "", 10, 0);
        ASSERT_TRUE(other);
        ASSERT_EQ(other->size(), 1u);
        EXPECT_EQ((*other)[0].url, "https://o.test/kept");
    }
}

}  // namespace history_scrub_test

// Every commit of history rows reaches the disk, and a committed row is read back after the
// program crashes.
namespace history_sync_test {

using testsupport::TempDir;

// The default file system of SQLite, with the syncs of every file it opens counted.
std::atomic<int> syncs{0};
sqlite3_vfs* real_vfs = nullptr;

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof *f); }
const sqlite3_io_methods counting_methods = {
    3,
    [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return inner(f)->pMethods->xRead(inner(f), b, n, o); },
    [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
        return inner(f)->pMethods->xWrite(inner(f), b, n, o);
    },
    [](sqlite3_file* f, sqlite3_int64 n) { return inner(f)->pMethods->xTruncate(inner(f), n); },
    [](sqlite3_file* f, int flags) {
        ++syncs;
        return inner(f)->pMethods->xSync(inner(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* n) { return inner(f)->pMethods->xFileSize(inner(f), n); },
    [](sqlite3_file* f, int l) { return inner(f)->pMethods->xLock(inner(f), l); },
    [](sqlite3_file* f, int l) { return inner(f)->pMethods->xUnlock(inner(f), l); },
    [](sqlite3_file* f, int* r) { return inner(f)->pMethods->xCheckReservedLock(inner(f), r); },
    [](sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); },
    [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); },
    [](sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** p) {
        return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, p);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
        return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
    },
    [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); },
    [](sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return inner(f)->pMethods->xFetch(inner(f), o, n, p); },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return inner(f)->pMethods->xUnfetch(inner(f), o, p); },
};

// Made the default once, for the whole test program: it only counts.
void count_syncs() {
    static sqlite3_vfs vfs = [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *real_vfs;
        v.pNext = nullptr;
        v.zName = "tavrel-counting";
        v.szOsFile = static_cast<int>(sizeof(sqlite3_file)) + real_vfs->szOsFile;
        v.xOpen = [](sqlite3_vfs*, auto name, sqlite3_file* f, int flags, int* out) {
            const int rc = real_vfs->xOpen(real_vfs, name, inner(f), flags, out);
            f->pMethods = inner(f)->pMethods ? &counting_methods : nullptr;
            return rc;
        };
        v.xDelete = [](sqlite3_vfs*, const char* name, int dir) { return real_vfs->xDelete(real_vfs, name, dir); };
        v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return real_vfs->xAccess(real_vfs, name, flags, out);
        };
        v.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return real_vfs->xFullPathname(real_vfs, name, n, out);
        };
        return v;
    }();
    if (sqlite3_vfs_find(nullptr) != &vfs) {
        ASSERT_EQ(sqlite3_vfs_register(&vfs, 1), SQLITE_OK);
    }
}

NewHistoryEntry row(std::string url) {
    NewHistoryEntry r;
    r.workspace = "w";
    r.request.name = "r";
    r.url = std::move(url);
    r.status = 200;
    return r;
}

TEST(HistorySync, EveryAddedRowIsSyncedToTheDisk) {
    count_syncs();
    TempDir t;
    auto h = History::open(t.path / "history.sqlite3");
    ASSERT_TRUE(h) << h.error().message;
    for (int i = 0; i < 5; ++i) {
        syncs = 0;
        ASSERT_TRUE((*h)->add(row("https://a.test/" + std::to_string(i)), 3));
        EXPECT_GE(syncs.load(), 1) << "row " << i;
    }
    auto page = (*h)->search("w", "", 10, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 3u);
}

TEST(HistorySync, ACommittedRowOutlivesACrashOfTheProgram) {
    TempDir t;
    const auto path = t.path / "history.sqlite3";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto h = History::open(path);
        if (!h || !(*h)->add(row("https://a.test/kept"), 10)) std::_Exit(1);
        ::kill(::getpid(), SIGKILL);  // the connection is never closed, the log never written back
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed before its crash";
    auto h = History::open(path);
    ASSERT_TRUE(h) << h.error().message;
    auto page = (*h)->search("w", "", 10, 0);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0].url, "https://a.test/kept");
}

}  // namespace history_sync_test
}  // namespace tavrel::workspace
