#include "mcp/hello.hpp"

#include <set>

#include "core/json/json.hpp"
#include "core/json/text_reader.hpp"
#include "mcp/proof.hpp"

namespace tavrel::mcp {
namespace {

bool read_string(json::TextReader& r, std::string& out) {
    if (r.peek_ws() != '"') return false;
    return r.parse_string(out).has_value();
}

}  // namespace

std::optional<AgentHello> parse_hello(std::string_view line) {
    json::TextReader r(line);
    AgentHello hello;
    const int c = r.peek_ws();
    if (c == '{') {
        if (!r.enter()) return std::nullopt;
        bool first = true, has_client = false, has_nonce = false, has_proof = false;
        std::string key;
        std::set<std::string> other_keys;  // ignored, but each may come only once too
        for (;;) {
            auto more = r.map_next_key(first, key);
            if (!more) return std::nullopt;
            if (!*more) break;
            if (!r.map_colon()) return std::nullopt;
            bool* seen = key == "client"  ? &has_client
                         : key == "nonce" ? &has_nonce
                         : key == "proof" ? &has_proof
                                          : nullptr;
            if (!seen) {
                if (!other_keys.insert(key).second) return std::nullopt;
                if (!r.skip_value()) return std::nullopt;
                continue;
            }
            if (*seen) return std::nullopt;
            *seen = true;
            std::string& slot = key == "client" ? hello.client : key == "nonce" ? hello.nonce : hello.proof;
            if (!read_string(r, slot)) return std::nullopt;
        }
        if (!r.map_end()) return std::nullopt;
        if (!has_nonce || !has_proof) return std::nullopt;
    } else if (c == '[') {
        if (!r.enter()) return std::nullopt;
        bool first = true;
        std::string* slots[] = {&hello.client, &hello.nonce, &hello.proof};
        for (std::string* slot : slots) {
            auto more = r.seq_has_next(first);
            if (!more || !*more) return std::nullopt;
            if (!read_string(r, *slot)) return std::nullopt;
        }
        auto more = r.seq_has_next(first);
        if (!more || *more) return std::nullopt;
        if (!r.seq_end()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!r.finish()) return std::nullopt;
    return hello;
}

std::string hello_line(const AgentHello& hello) {
    Json j = Json::object();
    j["client"] = hello.client;
    j["nonce"] = hello.nonce;
    j["proof"] = hello.proof;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string hello_accepted_line(std::string_view proof) {
    Json j = Json::object();
    j["ok"] = true;
    j["proof"] = std::string(proof);
    return j.dump();
}

bool hello_proves_token(const AgentHello& hello, std::string_view token) {
    if (hello.nonce.size() < nonce_min_bytes || hello.nonce.size() > nonce_max_bytes) return false;
    return same_bytes(hello.proof, agent_proof(token, bridge_role, hello.nonce));
}

bool answer_proves_token(std::string_view answer_line, std::string_view token, std::string_view nonce) {
    auto parsed = json::parse_json(answer_line);
    if (!parsed || !parsed->is_object()) return false;
    auto ok = parsed->find("ok");
    auto proof = parsed->find("proof");
    if (ok == parsed->end() || !ok->is_boolean() || !ok->get<bool>()) return false;
    if (proof == parsed->end() || !proof->is_string()) return false;
    return same_bytes(proof->get_ref<const std::string&>(), agent_proof(token, app_role, nonce));
}

}  // namespace tavrel::mcp
