#pragma once
// The values of secret variables: never in a workspace file, kept per scope in "secrets.json" in
// the data folder, each value encrypted with a key from the platform's secret storage, the file
// readable by its owner only. Loaded once at start-up; every change rewrites the file whole.
//
// A stored value that cannot be decrypted (another machine's key, a damaged entry) is never
// handed out as a value and never overwritten by an empty one; it is logged once and kept as it
// is in the file.
//
// Without a key (the key file damaged or unreadable, the secret storage refusing) values already
// in the file are read as they are, but nothing is ever written in the clear: a change that would
// put a non-empty value into the file is refused with an error that says what is wrong with the
// key and what to do; the change is not made, in memory either.
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::workspace {

class Secrets {
public:
    // Never fails: a missing file is an empty store; an unreadable one is set aside under its
    // corrupt name and the store starts empty.
    static std::unique_ptr<Secrets> load(std::filesystem::path file, KeySource keys);

    // Takes the secret values of `vars` into the scope (replacing its previous values) and returns
    // the variables with those values blanked, ready to be written to a workspace file.
    template <class Variable>
    WsResult<std::vector<Variable>> store_variables(const std::string& scope, std::vector<Variable> vars) {
        std::map<std::string, std::string> secret;
        for (auto& v : vars) {
            if (!v.secret) continue;
            secret[v.key] = std::move(v.value);
            v.value.clear();
        }
        if (auto r = replace_scope(scope, std::move(secret)); !r) return std::unexpected(r.error());
        return vars;
    }

    // Puts the stored values back into the secret variables of `vars`.
    template <class Variable>
    void fill_variables(const std::string& scope, std::vector<Variable>& vars) const {
        const auto values = scope_values(scope);
        for (auto& v : vars) {
            if (!v.secret) continue;
            if (auto it = values.find(v.key); it != values.end()) v.value = it->second;
        }
    }

    // Stores single values in a scope, its other values kept; a value replaces an undecryptable one
    // of the same key. Written at once.
    WsResult<void> set_values(const std::string& scope, const std::map<std::string, std::string>& values);

    WsResult<void> remove_scope(const std::string& scope);
    WsResult<void> move_workspace_scopes(const std::string& old_prefix, const std::string& new_prefix);
    // Moves a scope's values whole to another scope key (an environment renamed), replacing what
    // the target held; a source without values changes and writes nothing.
    friend WsResult<void> scoped_values_set(Secrets& store, const std::string& from, const std::string& to);

    // The decrypted values of one scope (undecryptable entries left out).
    std::map<std::string, std::string> scope_values(const std::string& scope) const;
    // Every decrypted value of every scope, and whether any stored value could not be decrypted
    // (a caller that must hide every secret then knows its list is incomplete).
    ScopedValueMap all_values() const;
    bool has_unreadable() const;
    // Whether the store holds anything under the scope, undecryptable entries included.
    bool has_scope(const std::string& scope) const;

private:
    Secrets() = default;
    WsResult<void> replace_scope(const std::string& scope, std::map<std::string, std::string> values);
    WsResult<void> write_locked();
    WorkspaceError no_key_error() const;

    std::string key_error_;  // why there is no key

    std::filesystem::path path_;
    std::optional<SecretKey> key_;
    mutable std::mutex mu_;
    ScopedValueMap values_;  // decrypted
    ScopedValueMap locked_;  // stored texts that could not be decrypted, kept as they are
};

WsResult<void> scoped_values_set(Secrets& store, const std::string& from, const std::string& to);

}  // namespace tavrel::workspace
