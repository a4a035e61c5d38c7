#include "api/send/history_record.hpp"

#include "api/send/response_body.hpp"
#include "core/log/log.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::send {

HistoryBody history_body(std::uint16_t status, std::string status_text, engine::http::Headers headers,
                         const BodyView& view) {
    HistoryBody e{0, status, std::move(status_text), std::move(headers), std::nullopt, false};
    const auto& source = view.pretty ? view.pretty : view.text;
    if (source) {
        // Keep the first 32,768 characters (scalar values): count lead bytes.
        std::size_t chars = 0, end = 0;
        for (; end < source->size(); ++end) {
            if ((static_cast<unsigned char>((*source)[end]) & 0xC0) == 0x80) continue;
            if (chars == max_history_body_chars) break;
            ++chars;
        }
        e.body = source->substr(0, end);
        e.truncated = end < source->size() || view.display_truncated || view.download_truncated;
    }
    return e;
}

void HistoryBodyCache::push(HistoryBody e) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(e));
    while (entries_.size() > max_history_bodies) entries_.pop_front();
}

std::optional<HistoryBody> HistoryBodyCache::find(std::int64_t row_id) const {
    std::lock_guard lock(mu_);
    for (const auto& e : entries_)
        if (e.row_id == row_id) return e;
    return std::nullopt;
}

namespace {

workspace::NewHistoryRow history_row(const std::optional<workspace::SecretKey>& key, const HistoryInput& in) {
    workspace::NewHistoryRow row;
    row.workspace = in.workspace;
    row.request_path = in.request_path;
    row.method = in.request.method;
    row.url = in.url;
    row.status = in.status;
    row.error = in.error;
    row.duration_ms = in.duration_ms;
    row.size = in.size;
    row.request_json = workspace::files::write_request_text(in.request, [&key](std::string_view clear) {
        // Without a key a credential is left out rather than written in the clear.
        return key ? workspace::encrypt_value(*key, clear) : std::string();
    });
    return row;
}

}  // namespace

std::size_t HistoryQueue::push(workspace::History* history, Row row) {
    std::lock_guard lock(mu_);
    history_ = history;
    rows_.push_back(std::move(row));
    return rows_.size();
}

void HistoryQueue::write(const std::optional<workspace::SecretKey>& key, HistoryBodyCache& bodies) {
    std::vector<Row> rows;
    workspace::History* history = nullptr;
    {
        std::lock_guard lock(mu_);
        rows.swap(rows_);
        history = history_;
    }
    if (!history) return;
    // One transaction per run of rows with the same row limit (a settings change splits a batch).
    for (std::size_t begin = 0; begin < rows.size();) {
        const auto limit = rows[begin].input.limit;
        std::vector<workspace::NewHistoryRow> batch;
        auto end = begin;
        for (; end < rows.size() && rows[end].input.limit == limit; ++end)
            batch.push_back(history_row(key, rows[end].input));
        auto ids = history->add_rows(batch, limit);
        if (!ids) log::warn("api::history", "history write failed: " + ids.error().message);
        else
            for (auto i = begin; i < end; ++i)
                if (auto& body = rows[i].body) {
                    body->row_id = (*ids)[i - begin];
                    bodies.push(std::move(*body));
                }
        begin = end;
    }
}

}  // namespace tavrel::api::send
