#pragma once
// The hello line of the agent link and its answer.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::mcp {

struct AgentHello {
    std::string client;  // empty when the key is missing
    std::string nonce;
    std::string proof;
};

// {"client","nonce","proof"} in any order (others ignored; every key at most once; "nonce" and "proof"
// required, all strings) or the array [client, nonce, proof]; none for anything else.
std::optional<AgentHello> parse_hello(std::string_view line);
// The hello's line (without the line feed), keys in the order client, nonce, proof.
std::string hello_line(const AgentHello& hello);

inline constexpr std::string_view hello_refused_line = R"({"error":"Not allowed"})";
std::string hello_accepted_line(std::string_view proof);

// The desktop side's check: the nonce's length and the proof with the bridge's role.
bool hello_proves_token(const AgentHello& hello, std::string_view token);
// The bridge side's check of the answer line.
bool answer_proves_token(std::string_view answer_line, std::string_view token, std::string_view nonce);

}  // namespace tavrel::mcp
