#pragma once
// The hello of the agent link: both ends prove that they know the link token of this start
// without sending it. The proof is SHA-256 over a fixed label, the role, the nonce and the token;
// the two roles differ, so a peer cannot answer with the proof it was sent.
#include <string>
#include <string_view>

namespace tavrel::mcp {

inline constexpr std::string_view proof_label = "tavrel-agent";  // 12 characters
inline constexpr std::string_view bridge_role = "bridge";
inline constexpr std::string_view app_role = "app";

inline constexpr std::size_t nonce_min_bytes = 16;
inline constexpr std::size_t nonce_max_bytes = 128;

// 64 lowercase hex digits.
std::string agent_proof(std::string_view token, std::string_view role, std::string_view nonce);
// Equal length and equal bytes, every byte visited whatever the contents.
bool same_bytes(std::string_view a, std::string_view b);

}  // namespace tavrel::mcp
