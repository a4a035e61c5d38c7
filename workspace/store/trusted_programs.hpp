#pragma once
// The programs the user allowed to start as MCP servers, per workspace: "trusted-programs.json"
// in the data folder maps a workspace key ("<workspace id>-<folder key>") to the fingerprints of
// its trusted programs, oldest first, at most 64 each. A fingerprint is the SHA-256 (hex) of the
// command line, its working folder and its environment (in any order), after variables are
// resolved, so any change of what would start asks for trust again.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "workspace/model/connection_options.hpp"
#include "workspace/store/trust_store.hpp"

namespace tavrel::workspace {

inline constexpr std::size_t trusted_programs_per_workspace = 64;
inline constexpr std::string_view trusted_programs_file = "trusted-programs.json";

// 64 lowercase hex digits.
std::string program_fingerprint(std::string_view command, const McpOptions& options);

class TrustedPrograms {
public:
    explicit TrustedPrograms(std::filesystem::path file)
        : store_(std::move(file), trusted_programs_per_workspace, "trusted programs", TrustStore::Repeat::move_first) {}

    bool is_trusted(std::string_view workspace_key, std::string_view fingerprint) {
        return store_.contains(workspace_key, fingerprint);
    }
    // Records the fingerprint as the newest of the workspace (a copy it held moves to the end) and
    // saves the file, on every trust; a failed save is
    // logged, and the program stays trusted until the application stops. An unreadable file is
    // set aside under its corrupt name (so the save does not replace it) and logged.
    void trust(std::string_view workspace_key, std::string fingerprint) {
        store_.trust(workspace_key, std::move(fingerprint));
    }

private:
    TrustStore store_;
};

}  // namespace tavrel::workspace
