#pragma once
// The request history: one SQLite database ("history.sqlite3" in the data folder) with a row per
// exchange, at most the configured number of rows per workspace, searched newest first. Each row
// keeps the request as compact JSON text so an entry can be opened again. The file is readable
// by its owner only; an unusable file is set aside once and a new one started. What a removed row
// held is overwritten, and a clear or a delete empties the write-ahead log, so neither the file
// nor its log keeps a removed row readable.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "workspace/files/request_text.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel::workspace {

// A row to add. The request is kept as its compact JSON text with its credentials as they stand
// here: a caller protects them (and whatever else it masks) before handing the request in. The
// row's method is the request's.
struct NewHistoryEntry {
    std::string workspace;
    std::optional<std::string> request_path;
    Request request;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    std::optional<double> duration_ms;
    std::optional<std::int64_t> size;
};

// One row of a search, its request read back from the stored text once, as the row is read.
struct HistoryEntry {
    std::int64_t id = 0;
    std::optional<std::string> request_path;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    std::optional<double> duration_ms;
    std::optional<std::int64_t> size;
    std::int64_t created_at = 0;  // milliseconds since 1970 UTC
    Request request;
};

class History {
public:
    static WsResult<std::unique_ptr<History>> open(const std::filesystem::path& path);
    ~History();

    // Adds a row and keeps at most max(limit, 1) rows of its workspace; the new row's id.
    WsResult<std::int64_t> add(const NewHistoryEntry& row, std::uint32_t limit);
    // Adds the rows in order in one transaction, then trims each of their workspaces the same
    // way; their ids in the same order. Nothing is added when it fails.
    WsResult<std::vector<std::int64_t>> add_rows(std::span<const NewHistoryEntry> rows, std::uint32_t limit);
    // Rows of `workspace` whose URL or method contains `text` (ASCII case ignored), newest first.
    // Each row's request is read with `reveal` giving the clear values of its stored credentials
    // (without it they are left empty); rows whose request text no longer reads as a request are
    // skipped silently, so a page can hold fewer rows than `limit` and the next one still starts at
    // `offset` + `limit`.
    WsResult<std::vector<HistoryEntry>> search(const std::string& workspace, std::string_view text, std::uint32_t limit,
                                               std::uint32_t offset, const files::RevealSecret& reveal = nullptr);
    WsResult<void> clear_workspace(const std::string& workspace);
    WsResult<void> delete_entry(std::int64_t id);

private:
    History() = default;
    void empty_log();  // under the lock
    // The statement in `slot`, prepared on first use and kept for the connection's life.
    WsResult<sqlite3_stmt*> prepared(sqlite3_stmt*& slot, const char* sql);
    // Inserts the rows, with their requests' texts, in the open transaction; their ids in `ids`.
    WsResult<void> insert_rows(std::span<const NewHistoryEntry> rows, std::span<const std::string> texts,
                               std::int64_t now, std::vector<std::int64_t>& ids);
    std::mutex mu_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;  // the add's insert and trim, under the lock
    sqlite3_stmt* trim_ = nullptr;
};

// "%" + text with \, % and _ escaped + "%".
std::string history_like_pattern(std::string_view text);

}  // namespace tavrel::workspace
