#include "api/live/message_log.hpp"

#include <algorithm>

#include "core/text/base64.hpp"

namespace tavrel::api::live {

void merge_redactions(std::vector<Redaction>& list, const std::vector<Redaction>& more) {
    for (const auto& r : more) {
        const bool held = std::any_of(list.begin(), list.end(), [&](const Redaction& x) { return x.value == r.value; });
        if (!held) list.push_back(r);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

std::shared_ptr<MessageLog> MessageLog::create(bool recording, std::optional<std::vector<Redaction>> own_redactions) {
    std::shared_ptr<MessageLog> log(new MessageLog());
    log->recording_ = recording;
    log->redactions_ = std::move(own_redactions);
    return log;
}

std::string MessageLog::redacted(std::string text) const {
    std::lock_guard lock(redactions_mu_);
    if (!redactions_ || redactions_->empty()) return text;
    return send::redact(text, *redactions_);
}

namespace message_log_impl {

// The base64 body with every secret replaced in its decoded bytes; unchanged when it does not
// decode or holds no secret.
std::string redact_body(std::string body, const std::vector<Redaction>& redactions) {
    auto bytes = core::text::base64_decode(body);
    if (!bytes) return body;
    auto replaced = send::redact(*bytes, redactions);
    if (replaced == *bytes) return body;
    return core::text::base64_encode(replaced);
}

}  // namespace message_log_impl
using namespace message_log_impl;

void MessageLog::append(LiveMessage m) {
    if (!recording_) return;
    {
        std::lock_guard lock(redactions_mu_);
        if (redactions_ && !redactions_->empty()) {
            if (m.text) m.text = send::redact(*m.text, *redactions_);
            if (m.event) m.event = send::redact(*m.event, *redactions_);
            if (m.base64) m.base64 = redact_body(std::move(*m.base64), *redactions_);
        }
    }
    auto weight = [](const LiveMessage& x) {
        return static_cast<std::uint64_t>((x.text ? x.text->size() : 0) + (x.base64 ? x.base64->size() : 0));
    };
    {
        std::lock_guard lock(mu_);
        m.id = ++last_id_;
        bytes_ += weight(m);
        messages_.push_back(std::move(m));
        while (messages_.size() > max_log_messages || (messages_.size() >= 2 && bytes_ > max_log_bytes)) {
            bytes_ -= weight(messages_.front());
            messages_.pop_front();
        }
    }
    changed_.notify();
}

void MessageLog::set_close_reason(std::string reason) {
    reason = redacted(std::move(reason));
    {
        std::lock_guard lock(mu_);
        if (!close_reason_) close_reason_ = std::move(reason);
    }
    changed_.notify();
}

void MessageLog::add_redactions(const std::vector<Redaction>& more) {
    std::lock_guard lock(redactions_mu_);
    if (redactions_) merge_redactions(*redactions_, more);
}

void MessageLog::note_kept_values(std::vector<results::SetVariable> values) {
    if (values.empty()) return;
    {
        std::lock_guard lock(mu_);
        for (auto& v : values) {
            auto same = [&v](const results::SetVariable& w) { return w.scope == v.scope && w.key == v.key; };
            if (auto it = std::ranges::find_if(kept_, same); it != kept_.end()) *it = std::move(v);
            else kept_.push_back(std::move(v));
        }
    }
    changed_.notify();
}

std::vector<results::SetVariable> MessageLog::kept_values() const {
    std::lock_guard lock(mu_);
    return kept_;
}

std::optional<std::vector<Redaction>> MessageLog::own_redactions() const {
    std::lock_guard lock(redactions_mu_);
    return redactions_;
}

std::uint64_t MessageLog::last_id() const {
    std::lock_guard lock(mu_);
    return last_id_;
}

std::optional<std::string> MessageLog::close_reason() const {
    std::lock_guard lock(mu_);
    return close_reason_;
}

std::vector<LiveMessage> MessageLog::since(std::uint64_t after) const {
    std::lock_guard lock(mu_);
    std::vector<LiveMessage> out;
    for (const auto& m : messages_)
        if (m.id > after) out.push_back(m);
    return out;
}

}  // namespace tavrel::api::live
