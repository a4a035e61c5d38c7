#include "workspace/store/history.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {
namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;\n"
    "CREATE TABLE IF NOT EXISTS history (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  workspace TEXT NOT NULL,\n"
    "  request_path TEXT,\n"
    "  method TEXT NOT NULL,\n"
    "  url TEXT NOT NULL,\n"
    "  status INTEGER,\n"
    "  error TEXT,\n"
    "  duration_ms REAL,\n"
    "  size INTEGER,\n"
    "  created_at INTEGER NOT NULL,\n"
    "  request_json TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS history_ws_time ON history(workspace, created_at DESC);";

// A row holds the request as sent, credentials in headers or the URL included: a deleted row's
// bytes are overwritten, in the database file and in the pages the log holds, so a row that is
// trimmed or cleared leaves nothing readable behind.
constexpr const char* kScrub = "PRAGMA secure_delete=ON;";

WorkspaceError db_error(std::string_view text) {
    return WorkspaceError::io("History database error: " + std::string(text));
}
WorkspaceError db_error(sqlite3* db) { return db_error(db ? sqlite3_errmsg(db) : "out of memory"); }

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

void bind_text(sqlite3_stmt* s, int i, std::string_view t) {
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}
template <class T, class F>
void bind_opt(sqlite3_stmt* s, int i, const std::optional<T>& v, F&& f) {
    if (v) f(s, i, *v);
    else sqlite3_bind_null(s, i);
}
std::optional<std::string> col_text(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

// Opens and prepares the database; the SQLite result code on failure (with the message in `err`).
int open_history_db(const std::filesystem::path& path, sqlite3** out, std::string& err) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(
        path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    ::chmod(path.c_str(), 0600);
    if (rc != SQLITE_OK) {
        err = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return rc;
    }
    rc = sqlite3_busy_timeout(db, 5000);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kScrub, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        sqlite3_close(db);
        return rc;
    }
    // The write-ahead log and shared-memory files hold history too.
    for (const char* suffix : {"-wal", "-shm"}) ::chmod((path.string() + suffix).c_str(), 0600);
    *out = db;
    return SQLITE_OK;
}

}  // namespace

std::string history_like_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text::trim(text)) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

WsResult<std::unique_ptr<History>> History::open(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return ws_error(WorkspaceError::from_io("Could not create data folder", ec.value()));
    }
    std::unique_ptr<History> h(new History());
    std::string err;
    int rc = open_history_db(path, &h->db_, err);
    if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) {
        log::warn("workspace::history", "history database unusable (" + err + "), recreating");
        std::filesystem::path aside = path;
        aside.replace_extension("corrupt");
        std::error_code ec;
        std::filesystem::remove(aside, ec);
        std::filesystem::rename(path, aside, ec);
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path.string() + suffix, ec);
        rc = open_history_db(path, &h->db_, err);
    }
    if (rc != SQLITE_OK) return ws_error(db_error(err));
    return h;
}

History::~History() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(trim_);
    sqlite3_close(db_);
}

WsResult<std::int64_t> History::add(const NewHistoryEntry& row, std::uint32_t limit) {
    auto ids = add_rows(std::span(&row, 1), limit);
    if (!ids) return std::unexpected(ids.error());
    return ids->front();
}

WsResult<sqlite3_stmt*> History::prepared(sqlite3_stmt*& slot, const char* sql) {
    if (!slot && sqlite3_prepare_v2(db_, sql, -1, &slot, nullptr) != SQLITE_OK) {
        auto error = db_error(db_);
        sqlite3_finalize(slot);
        slot = nullptr;
        return ws_error(std::move(error));
    }
    return slot;
}

namespace {

constexpr const char* kInsert =
    "INSERT INTO history (workspace, request_path, method, url, status, error, duration_ms, size, "
    "created_at, request_json)\n  VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Keeps the limit's newest rows of a workspace (at least one).
constexpr const char* kTrim =
    "DELETE FROM history WHERE workspace = ?1 AND id NOT IN\n"
    "  (SELECT id FROM history WHERE workspace = ?1 ORDER BY id DESC LIMIT ?2)";

// Rolls back the open transaction unless it was committed.
struct Tx {
    sqlite3* db;
    bool done = false;
    ~Tx() {
        if (!done && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace

WsResult<void> History::insert_rows(std::span<const NewHistoryEntry> rows, std::span<const std::string> texts,
                                    std::int64_t now, std::vector<std::int64_t>& ids) {
    auto ins = prepared(insert_, kInsert);
    if (!ins) return std::unexpected(std::move(ins.error()));
    auto* s = *ins;
    ids.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        bind_text(s, 1, row.workspace);
        bind_opt(s, 2, row.request_path, [](auto* st, int i, const std::string& v) { bind_text(st, i, v); });
        bind_text(s, 3, row.request.method);
        bind_text(s, 4, row.url);
        bind_opt(s, 5, row.status, [](auto* st, int i, std::uint16_t v) { sqlite3_bind_int(st, i, v); });
        bind_opt(s, 6, row.error, [](auto* st, int i, const std::string& v) { bind_text(st, i, v); });
        bind_opt(s, 7, row.duration_ms, [](auto* st, int i, double v) { sqlite3_bind_double(st, i, v); });
        bind_opt(s, 8, row.size, [](auto* st, int i, std::int64_t v) { sqlite3_bind_int64(st, i, v); });
        sqlite3_bind_int64(s, 9, now);
        bind_text(s, 10, texts[i]);
        const bool inserted = sqlite3_step(s) == SQLITE_DONE;
        auto error = inserted ? WorkspaceError{} : db_error(db_);
        sqlite3_reset(s);
        if (!inserted) return ws_error(std::move(error));
        ids.push_back(sqlite3_last_insert_rowid(db_));
    }
    sqlite3_clear_bindings(s);
    return {};
}

WsResult<std::vector<std::int64_t>> History::add_rows(std::span<const NewHistoryEntry> rows, std::uint32_t limit) {
    if (rows.empty()) return std::vector<std::int64_t>{};
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The requests' texts are written before the lock is taken; credentials go as they stand.
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const auto& row : rows)
        texts.push_back(files::write_request_text(row.request, [](std::string_view v) { return std::string(v); }));
    std::vector<std::string_view> workspaces;
    for (const auto& row : rows)
        if (std::find(workspaces.begin(), workspaces.end(), row.workspace) == workspaces.end())
            workspaces.push_back(row.workspace);
    std::lock_guard lock(mu_);
    // The rows and the trim of each of their workspaces are one transaction, written with one
    // commit; the trim runs behind a savepoint, so a trim that fails is undone alone and the rows
    // are committed without it (their ids are then not given).
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    if (!exec(db_, "BEGIN IMMEDIATE")) return ws_error(db_error(db_));
    Tx tx{db_};
    if (auto inserted = insert_rows(rows, texts, now, ids); !inserted)
        return std::unexpected(std::move(inserted.error()));
    if (!exec(db_, "SAVEPOINT trim")) return ws_error(db_error(db_));
    std::optional<WorkspaceError> trim_error;
    if (auto trim = prepared(trim_, kTrim); !trim) {
        trim_error = std::move(trim.error());
    } else {
        for (const auto ws : workspaces) {
            bind_text(*trim, 1, ws);
            sqlite3_bind_int64(*trim, 2, limit == 0 ? 1 : limit);
            const bool trimmed = sqlite3_step(*trim) == SQLITE_DONE;
            if (!trimmed) trim_error = db_error(db_);
            sqlite3_reset(*trim);
            if (!trimmed) break;
        }
        sqlite3_clear_bindings(*trim);
    }
    if (!trim_error) {
        if (!exec(db_, "RELEASE trim") || !exec(db_, "COMMIT")) return ws_error(db_error(db_));
        tx.done = true;
        return ids;
    }
    if (!sqlite3_get_autocommit(db_)) {
        if (!exec(db_, "ROLLBACK TO trim") || !exec(db_, "RELEASE trim") || !exec(db_, "COMMIT"))
            return ws_error(db_error(db_));
        tx.done = true;
        return ws_error(std::move(*trim_error));
    }
    // The failure took the whole transaction with it (the disk full, an I/O error): the rows
    // are added again on their own.
    if (!exec(db_, "BEGIN IMMEDIATE")) return ws_error(db_error(db_));
    if (auto inserted = insert_rows(rows, texts, now, ids); !inserted)
        return std::unexpected(std::move(inserted.error()));
    if (!exec(db_, "COMMIT")) return ws_error(db_error(db_));
    tx.done = true;
    return ws_error(std::move(*trim_error));
}

WsResult<std::vector<HistoryEntry>> History::search(const std::string& workspace, std::string_view text,
                                                    std::uint32_t limit, std::uint32_t offset,
                                                    const files::RevealSecret& reveal) {
    const auto pattern = history_like_pattern(text);
    std::lock_guard lock(mu_);
    Stmt q;
    if (sqlite3_prepare_v2(db_,
                           "SELECT id, request_path, method, url, status, error, duration_ms, size, created_at, "
                           "request_json\n  FROM history WHERE workspace = ?1 AND (url LIKE ?2 ESCAPE '\\' OR method "
                           "LIKE ?2 ESCAPE '\\')\n  ORDER BY id DESC LIMIT ?3 OFFSET ?4",
                           -1, &q.s, nullptr) != SQLITE_OK)
        return ws_error(db_error(db_));
    bind_text(q.s, 1, workspace);
    bind_text(q.s, 2, pattern);
    sqlite3_bind_int64(q.s, 3, limit);
    sqlite3_bind_int64(q.s, 4, offset);
    static const files::RevealSecret nothing = [](std::string_view) { return std::optional<std::string>(); };
    const auto& read_secret = reveal ? reveal : nothing;
    std::vector<HistoryEntry> rows;
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
        HistoryEntry r;
        r.id = sqlite3_column_int64(q.s, 0);
        r.request_path = col_text(q.s, 1);
        r.method = col_text(q.s, 2).value_or("");
        r.url = col_text(q.s, 3).value_or("");
        if (sqlite3_column_type(q.s, 4) != SQLITE_NULL) {
            const auto st = sqlite3_column_int64(q.s, 4);
            if (st < 0 || st > 65535) return ws_error(db_error("status " + std::to_string(st) + " out of range"));
            r.status = static_cast<std::uint16_t>(st);
        }
        r.error = col_text(q.s, 5);
        if (sqlite3_column_type(q.s, 6) != SQLITE_NULL) r.duration_ms = sqlite3_column_double(q.s, 6);
        if (sqlite3_column_type(q.s, 7) != SQLITE_NULL) r.size = sqlite3_column_int64(q.s, 7);
        r.created_at = sqlite3_column_int64(q.s, 8);
        const auto text = col_text(q.s, 9).value_or("");
        auto request = files::read_request_text(text, read_secret);
        if (!request) continue;
        r.request = std::move(*request);
        rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return ws_error(db_error(db_));
    return rows;
}

WsResult<void> History::clear_workspace(const std::string& workspace) {
    std::lock_guard lock(mu_);
    Stmt q;
    if (sqlite3_prepare_v2(db_, "DELETE FROM history WHERE workspace = ?1", -1, &q.s, nullptr) != SQLITE_OK)
        return ws_error(db_error(db_));
    bind_text(q.s, 1, workspace);
    if (sqlite3_step(q.s) != SQLITE_DONE) return ws_error(db_error(db_));
    empty_log();
    return {};
}

WsResult<void> History::delete_entry(std::int64_t id) {
    std::lock_guard lock(mu_);
    Stmt q;
    if (sqlite3_prepare_v2(db_, "DELETE FROM history WHERE id = ?1", -1, &q.s, nullptr) != SQLITE_OK)
        return ws_error(db_error(db_));
    sqlite3_bind_int64(q.s, 1, id);
    if (sqlite3_step(q.s) != SQLITE_DONE) return ws_error(db_error(db_));
    if (sqlite3_changes(db_) > 0) empty_log();
    return {};
}

// Older copies of the deleted rows' pages stay in the write-ahead log until it is written back
// and emptied. A reader of another connection may hold it back; the next removal tries again.
void History::empty_log() {
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace tavrel::workspace
