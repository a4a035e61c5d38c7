#include "api/send/history_record.hpp"

#include "api/send/response_body.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "workspace/model/auth.hpp"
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

std::vector<workspace::Redaction> history_url_redactions(const workspace::SendScope& scope) {
    std::vector<workspace::Redaction> out;
    for (const auto* layer : {&scope.environment, &scope.workspace})
        for (const auto& v : *layer) {
            if (!v.secret || v.value.size() <= 2) continue;
            const auto replacement = "{{" + std::string(text::trim(v.key)) + "}}";
            out.push_back({v.value, replacement});
            if (auto form = url::form_urlencode(v.value); form != v.value)
                out.push_back({std::move(form), replacement});
        }
    return out;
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

// Every string of a JSON value, at any depth, in reading order; the stored (encrypted)
// credentials are left out.
void collect_strings(Json& value, std::vector<std::string*>& out) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        if (!workspace::is_encrypted_value(s)) out.push_back(&s);
    } else if (value.is_array() || value.is_object()) {
        for (auto& v : value) collect_strings(v, out);
    }
}

// Whether `value` reads as a request that writes back as `value` itself: a masked free text does,
// a masked fixed name (an auth type, a body mode, an enumeration) does not.
bool reads_back_as_itself(const Json& value) {
    std::string text;
    workspace::append_compact_json(text, value);
    auto request = workspace::files::read_request_text(
        text, [](std::string_view stored) { return std::optional<std::string>(std::string(stored)); });
    return request && request->to_value() == value;
}

// The secrets of the request's texts masked; a string that is one of the request's fixed names
// stays as it is, so that the row still reads as the request it was.
void mask_free_texts(Json& value, const std::vector<workspace::Redaction>& r) {
    std::vector<std::string*> strings;
    collect_strings(value, strings);
    // A text that does not write back as itself tells no fixed name from a free text: every
    // string is masked then, rather than one secret left in the clear.
    const bool probe = reads_back_as_itself(value);
    for (auto* s : strings) {
        auto masked = workspace::redact(*s, r);
        if (masked == *s) continue;
        std::swap(*s, masked);
        if (probe && !reads_back_as_itself(value)) std::swap(*s, masked);
    }
}

// The request as the row keeps it: credentials masked, then encrypted; every other free text
// masked, its fixed names kept.
std::string masked_request_text(const std::optional<workspace::SecretKey>& key, const workspace::Request& request,
                                const std::vector<workspace::Redaction>* r) {
    auto text = workspace::files::write_request_text(request, [&key, r](std::string_view clear) {
        // Without a key a credential is left out rather than written in the clear.
        if (!key) return std::string();
        return workspace::encrypt_value(*key, r ? workspace::redact(clear, *r) : std::string(clear));
    });
    // Most requests hold only references: the text is read again only when a secret is in it.
    if (!r || r->empty() || workspace::redact(text, *r) == text) return text;
    auto value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return workspace::redact(text, *r);
    mask_free_texts(value, *r);
    std::string out;
    out.reserve(text.size());
    workspace::append_compact_json(out, value);
    return out;
}

// The row of a send, its request as the row keeps it (see `masked_request_text`), read back so
// that its credentials hold their stored forms, which the history writes as they stand. None when
// the text no longer reads as a request: such a row would never be listed, so it is not written.
std::optional<workspace::NewHistoryEntry> history_row(const std::optional<workspace::SecretKey>& key,
                                                      const HistoryInput& in) {
    const auto* r = in.redactions && !in.redactions->empty() ? in.redactions.get() : nullptr;
    auto request = workspace::files::read_request_text(masked_request_text(key, in.request, r),
                                                       [](std::string_view stored) { return std::string(stored); });
    if (!request) {
        log::warn("api::history", "history write failed: " + request.error().message);
        return std::nullopt;
    }
    workspace::NewHistoryEntry row;
    row.workspace = in.workspace;
    row.request_path = in.request_path;
    row.request = std::move(*request);
    row.url = r ? workspace::redact(in.url, *r) : in.url;
    row.status = in.status;
    row.error = in.error;
    if (r && row.error) row.error = workspace::redact(*row.error, *r);
    row.duration_ms = in.duration_ms;
    row.size = in.size;
    return row;
}

}  // namespace

HistoryQueue::Pushed HistoryQueue::push(workspace::History* history, Row&& row) {
    std::lock_guard lock(mu_);
    history_ = history;
    rows_.push_back(std::move(row));
    return {rows_.size(), takes_};
}

bool HistoryQueue::ring_when_taken(std::uint64_t take, std::shared_ptr<core::runtime::Doorbell> bell) {
    std::lock_guard lock(mu_);
    if (take != takes_) return false;
    take_waiters_.push_back(std::move(bell));
    return true;
}

void HistoryQueue::write(const std::optional<workspace::SecretKey>& key, HistoryBodyCache& bodies) {
    std::vector<Row> rows;
    std::vector<std::shared_ptr<core::runtime::Doorbell>> waiters;
    workspace::History* history = nullptr;
    {
        std::lock_guard lock(mu_);
        rows.swap(rows_);
        rows_.swap(spare_);  // empty, with the room of rows written before
        waiters.swap(take_waiters_);
        ++takes_;
        history = history_;
    }
    for (const auto& bell : waiters) bell->ring();
    if (on_taken) on_taken(rows.size());
    if (history) add_rows(*history, key, rows, bodies);
    // The room of these rows is kept for a later take, so the rows that wait then do not grow a
    // vector of their own again.
    rows.clear();
    std::lock_guard lock(mu_);
    if (rows.capacity() > spare_.capacity()) spare_.swap(rows);
}

void HistoryQueue::add_rows(workspace::History& history, const std::optional<workspace::SecretKey>& key,
                            std::vector<Row>& rows, HistoryBodyCache& bodies) {
    // One transaction per run of rows with the same row limit (a settings change splits a batch).
    for (std::size_t begin = 0; begin < rows.size();) {
        const auto limit = rows[begin].input.limit;
        std::vector<workspace::NewHistoryEntry> batch;
        std::vector<std::size_t> written;  // the queue's index of each row of the batch
        auto end = begin;
        for (; end < rows.size() && rows[end].input.limit == limit; ++end)
            if (auto row = history_row(key, rows[end].input)) {
                batch.push_back(std::move(*row));
                written.push_back(end);
            }
        auto ids = history.add_rows(batch, limit);
        if (!ids) log::warn("api::history", "history write failed: " + ids.error().message);
        else
            for (std::size_t i = 0; i < written.size(); ++i)
                if (auto& body = rows[written[i]].body) {
                    body->row_id = (*ids)[i];
                    bodies.push(std::move(*body));
                }
        begin = end;
    }
}

}  // namespace tavrel::api::send
