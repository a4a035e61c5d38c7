#include "workspace/store/secrets.hpp"

#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

namespace {

bool any_value(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values)
        if (!v.empty()) return true;
    return false;
}

}  // namespace

std::unique_ptr<Secrets> Secrets::load(std::filesystem::path file, KeySource keys) {
    std::unique_ptr<Secrets> s(new Secrets());
    s->path_ = std::move(file);
    if (auto k = keys()) {
        s->key_ = *k;
    } else {
        s->key_error_ = std::move(k.error());
        log::error("workspace::secrets", "no key for secret values: " + s->key_error_);
    }

    auto text = read_text_file(s->path_);
    if (!text) {
        // Missing or out of reach: start empty and leave the file alone. A file whose content
        // can't be used is set aside like one that does not parse, so no write replaces it.
        if (is_unusable_content_error(text.error(), s->path_))
            set_aside_unreadable(s->path_, "secrets file", text.error().message);
        return s;
    }
    auto parsed = json_object_map_from_text(*text);
    if (!parsed) {
        set_aside_unreadable(s->path_, "secrets file", parsed.error());
        return s;
    }
    std::size_t undecryptable = 0;
    for (auto& [scope, values] : *parsed) {
        auto& plain = s->values_[scope];
        for (auto& [k, stored] : values) {
            if (!is_encrypted_value(stored)) {
                plain[k] = std::move(stored);  // written encrypted at the next write
                continue;
            }
            std::optional<std::string> value;
            if (s->key_) value = decrypt_value(*s->key_, stored);
            if (value) plain[k] = std::move(*value);
            else {
                s->locked_[scope][k] = std::move(stored);
                ++undecryptable;
            }
        }
    }
    if (undecryptable > 0)
        log::error("workspace::secrets", std::to_string(undecryptable) +
                                             " secret value(s) could not be decrypted with this machine's key; "
                                             "they are kept unchanged in " +
                                             display_path(s->path_));
    return s;
}

WorkspaceError Secrets::no_key_error() const {
    return WorkspaceError::io("Secret values are not saved: without their key they would be stored unencrypted. " +
                              key_error_);
}

WsResult<void> Secrets::write_locked() {
    // Without a key only texts that are already in the file as they are (encrypted ones, blanks)
    // may be written again; a value in the clear never is.
    if (!key_)
        for (const auto& [scope, values] : values_)
            if (any_value(values)) return ws_error(no_key_error());
    ScopedValueMap out;
    for (const auto& [scope, values] : values_) {
        auto& o = out[scope];
        for (const auto& [k, v] : values) o[k] = key_ ? encrypt_value(*key_, v) : v;
    }
    for (const auto& [scope, values] : locked_)
        for (const auto& [k, v] : values) out[scope].try_emplace(k, v);
    return write_json_file(path_, out);
}

WsResult<void> Secrets::replace_scope(const std::string& scope, std::map<std::string, std::string> values) {
    std::lock_guard lock(mu_);
    if (!key_ && any_value(values)) return ws_error(no_key_error());
    if (auto it = locked_.find(scope); it != locked_.end()) {
        // A new non-empty value replaces an undecryptable one; an empty value (what a workspace
        // file holds for a secret) never does.
        for (auto l = it->second.begin(); l != it->second.end();) {
            auto v = values.find(l->first);
            if (v != values.end() && !v->second.empty()) l = it->second.erase(l);
            else {
                if (v != values.end()) values.erase(v);
                ++l;
            }
        }
        if (it->second.empty()) locked_.erase(it);
    }
    if (values.empty()) values_.erase(scope);
    else values_[scope] = std::move(values);
    return write_locked();
}

WsResult<void> Secrets::set_values(const std::string& scope, const std::map<std::string, std::string>& values) {
    if (values.empty()) return {};
    std::lock_guard lock(mu_);
    if (!key_ && any_value(values)) return ws_error(no_key_error());
    if (auto it = locked_.find(scope); it != locked_.end()) {
        for (const auto& [k, v] : values) it->second.erase(k);
        if (it->second.empty()) locked_.erase(it);
    }
    auto& kept = values_[scope];
    for (const auto& [k, v] : values) kept[k] = v;
    return write_locked();
}

std::map<std::string, std::string> Secrets::scope_values(const std::string& scope) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(scope);
    return it == values_.end() ? std::map<std::string, std::string>{} : it->second;
}

ScopedValueMap Secrets::all_values() const {
    std::lock_guard lock(mu_);
    return values_;
}

bool Secrets::has_unreadable() const {
    std::lock_guard lock(mu_);
    for (const auto& [scope, values] : locked_)
        if (!values.empty()) return true;
    return false;
}

bool Secrets::has_scope(const std::string& scope) const {
    std::lock_guard lock(mu_);
    return values_.contains(scope) || locked_.contains(scope);
}

WsResult<void> Secrets::remove_scope(const std::string& scope) {
    std::lock_guard lock(mu_);
    const bool had = values_.erase(scope) + locked_.erase(scope) > 0;
    if (!had) return {};
    return write_locked();
}

namespace {
bool any_with_prefix(const ScopedValueMap& m, const std::string& p) {
    auto it = m.lower_bound(p);
    return it != m.end() && it->first.starts_with(p);
}
void move_prefix(ScopedValueMap& m, const std::string& from, const std::string& to) {
    std::vector<std::string> keys;
    for (auto it = m.lower_bound(from); it != m.end() && it->first.starts_with(from); ++it) keys.push_back(it->first);
    for (const auto& k : keys) {
        auto node = m.extract(k);
        node.key() = to + k.substr(from.size());
        m.insert(std::move(node));
    }
}
}  // namespace

WsResult<void> Secrets::move_workspace_scopes(const std::string& old_prefix, const std::string& new_prefix) {
    const std::string from = old_prefix + "/", to = new_prefix + "/";
    std::lock_guard lock(mu_);
    if (any_with_prefix(values_, to) || any_with_prefix(locked_, to)) return {};
    if (!any_with_prefix(values_, from) && !any_with_prefix(locked_, from)) return {};
    move_prefix(values_, from, to);
    move_prefix(locked_, from, to);
    return write_locked();
}

WsResult<void> scoped_values_set(Secrets& store, const std::string& from, const std::string& to) {
    std::lock_guard lock(store.mu_);
    if (!store.values_.contains(from) && !store.locked_.contains(from)) return {};
    // Taken out before the target is cleared: a scope moved onto its own key keeps its values.
    for (auto* m : {&store.values_, &store.locked_}) {
        auto node = m->extract(from);
        m->erase(to);
        if (node.empty()) continue;
        node.key() = to;
        m->insert(std::move(node));
    }
    return store.write_locked();
}

}  // namespace tavrel::workspace
