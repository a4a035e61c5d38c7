#pragma once
// The agent link file "agent.json" in the data folder: how the command-line program's bridge finds
// the desktop program's agent listener (its port) and the token of this start. Written 0600 and
// atomically (a temporary file, flushed, renamed over the old one); removed at exit only while it
// is still the one this process wrote.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tavrel::mcp {

inline constexpr std::string_view link_file_name = "agent.json";

struct AgentFile {
    std::uint16_t port = 0;
    std::string token;
    std::uint32_t pid = 0;
    bool operator==(const AgentFile&) const = default;
};

// {"port":…,"token":"…","pid":…}: compact, in that order, no line feed.
std::string agent_file_json(const AgentFile& file);
// The keys in any order (others ignored, all three required), or the array [port, token, pid].
std::expected<AgentFile, std::string> parse_agent_file(std::string_view text);

// Errors name the file and the system's reason.
std::expected<void, std::string> write_agent_file(const AgentFile& file, const std::filesystem::path& data_dir);
std::expected<AgentFile, std::string> read_agent_file(const std::filesystem::path& data_dir);
// Deletes the folder's "agent.json" only when it reads back equal to `own`; success when it differs.
std::expected<void, std::string> remove_agent_file_if_ours(const AgentFile& own, const std::filesystem::path& data_dir);

// 32 random bytes from the system's source, shaped as two version-4 UUIDs: 64 lowercase hex digits.
std::string make_link_token();
// A version-4 UUID as 32 lowercase hex digits (the bridge's hello nonce).
std::string random_uuid_simple();
// The same, hyphenated 8-4-4-4-12.
std::string random_uuid_hyphenated();

}  // namespace tavrel::mcp
