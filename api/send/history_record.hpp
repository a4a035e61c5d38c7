#pragma once
// Writing a send into the request history, and the bodies of the 50 most recent history rows for
// readers that open a row again. Credentials of the request never stand in the row in the clear:
// they are encrypted with the secrets key (left out when no key is available). The values of secret
// variables stand in no text of the row, in any form the send road masks: each is replaced by
// "{{name}}".
#include <cstdint>
#include <deque>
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
// came, then files the bodies of the written rows in the cache.
class HistoryQueue {
public:
    struct Row {
        HistoryInput input;
        std::optional<HistoryBody> body;
    };
    // Adds a row for `history` (the same database every time); how many rows wait now.
    std::size_t push(workspace::History* history, Row row);
    // Writes every waiting row; a failure is logged as a warning and its rows are dropped. Runs on
    // one thread at a time (the history strand).
    void write(const std::optional<workspace::SecretKey>& key, HistoryBodyCache& bodies);

private:
    std::mutex mu_;
    workspace::History* history_ = nullptr;
    std::vector<Row> rows_;
};

}  // namespace tavrel::api::send
