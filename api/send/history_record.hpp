#pragma once
// Writing a send into the request history, and the bodies of the 50 most recent history rows for
// readers that open a row again. Credentials of the request never stand in the row in the clear:
// they are encrypted with the secrets key (left out when no key is available). The values of secret
// variables stand in no text of the row, in any form the send road masks: each is replaced by
// "{{name}}".
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/options.hpp"
#include "workspace/model/request.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/vars/redaction.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::workspace {
class History;
}
namespace tavrel::core::runtime {
class Doorbell;
}

namespace tavrel::api::send {

struct BodyView;

inline constexpr std::size_t max_history_bodies = 50;
inline constexpr std::size_t max_history_body_chars = 32'768;

struct HistoryBody {
    std::int64_t row_id = 0;
    std::uint16_t status = 0;
    std::string status_text;
    engine::http::Headers headers;
    std::optional<std::string> body;
    bool truncated = false;
};

// The cache entry of a response (row id still 0): its first 32,768 characters of body text.
HistoryBody history_body(std::uint16_t status, std::string status_text, engine::http::Headers headers,
                         const BodyView& view);

class HistoryBodyCache {
public:
    void push(HistoryBody entry);
    std::optional<HistoryBody> find(std::int64_t row_id) const;

private:
    mutable std::mutex mu_;
    std::deque<HistoryBody> entries_;
};

// What the URL of a history row hides besides the send's own list: the value of every secret
// variable of the environment and workspace layers longer than two bytes, as it stands and in its
// form-urlencoded form, replaced by "{{name}}". Short values that the send's list leaves out (it
// keeps to 4 characters and more, as it masks every text of the console) are thus not kept in the
// clear in the URL either.
std::vector<workspace::Redaction> history_url_redactions(const workspace::SendScope& scope);

struct HistoryInput {
    std::string workspace;  // the workspace root as text
    workspace::Request request;
    std::optional<std::string> request_path;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    double duration_ms = 0;
    std::optional<std::int64_t> size;
    std::uint32_t limit = 500;
    // The secrets of the send: masked in the URL, the error and every text of the request kept
    // (none: nothing to mask).
    workspace::Redactions redactions;
};

// History rows of finished sends waiting for the database. A send adds its row and goes on; the
// writer takes every waiting row at once and writes them in one transaction, in the order they
// came, then files the bodies of the written rows in the cache. A send that has to wait for room
// waits for the take, not for the write: what bounds memory is the rows nobody has taken yet.
class HistoryQueue {
public:
    struct Row {
        HistoryInput input;
        std::optional<HistoryBody> body;
    };
    struct Pushed {
        std::size_t waiting;  // how many rows wait now, the new one included
        std::uint64_t take;   // the writer's take that will carry the new row
    };
    // Adds a row for `history` (the same database every time).
    Pushed push(workspace::History* history, Row&& row);
    // Rings `bell` as soon as the writer has taken the rows of `take` (before it writes them);
    // false, and nothing kept, when it already has.
    bool ring_when_taken(std::uint64_t take, std::shared_ptr<core::runtime::Doorbell> bell);
    // Takes every waiting row, then writes them; a failure is logged as a warning and its rows are
    // dropped. Runs on one thread at a time (the history strand).
    void write(const std::optional<workspace::SecretKey>& key, HistoryBodyCache& bodies);

    // Called by the writer with the number of rows it has just taken, before it writes them (tests
    // hold the writer there to stand for a slow disk). Set before the first push.
    std::function<void(std::size_t)> on_taken;

private:
    static void add_rows(workspace::History& history, const std::optional<workspace::SecretKey>& key,
                         std::vector<Row>& rows, HistoryBodyCache& bodies);

    std::mutex mu_;
    workspace::History* history_ = nullptr;
    std::vector<Row> rows_;
    std::vector<Row> spare_;   // always empty: room for the rows after the next take
    std::uint64_t takes_ = 0;  // takes so far: `rows_` goes with the next one
    std::vector<std::shared_ptr<core::runtime::Doorbell>> take_waiters_;
};

}  // namespace tavrel::api::send
