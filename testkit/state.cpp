#include "testkit/state.hpp"

#include <fmt/format.h>

#include <chrono>

#include "testkit/crypto.hpp"
#include "testkit/limits.hpp"

namespace tavrel::testkit {

std::string PracticeState::make_token() {
    const auto n = next_sequence();
    const auto t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return sha256(fmt::format("{}:{}", n, t));
}

std::string PracticeState::mint_token(std::string_view prefix) {
    auto token = fmt::format("{}-{}", prefix, next_sequence());
    std::lock_guard lock(tokens_mutex_);
    while (token_order_.size() >= limits::kept_entries) {
        tokens_.erase(tokens_.find(token_order_.front()));
        token_order_.pop_front();
    }
    token_order_.push_back(token);
    tokens_.insert(token);
    return token;
}

bool PracticeState::token_issued(std::string_view token) const {
    std::lock_guard lock(tokens_mutex_);
    return tokens_.contains(std::string(token));
}

void PracticeState::store_code(std::string code, AuthCode entry) {
    std::lock_guard lock(codes_mutex_);
    while (codes_.size() >= limits::kept_entries && !code_order_.empty()) {
        codes_.erase(code_order_.front());
        code_order_.pop_front();
    }
    code_order_.push_back(code);
    codes_[std::move(code)] = std::move(entry);
}

std::optional<AuthCode> PracticeState::take_code(const std::string& code) {
    std::lock_guard lock(codes_mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    auto entry = std::move(it->second);
    codes_.erase(it);
    std::erase(code_order_, code);
    return entry;
}

void PracticeState::add_nonce(std::string nonce) {
    std::lock_guard lock(nonces_mutex_);
    if (nonces_.size() > limits::kept_entries) nonces_.clear();
    nonces_.insert(std::move(nonce));
}

bool PracticeState::knows_nonce(const std::string& nonce) const {
    std::lock_guard lock(nonces_mutex_);
    return nonces_.contains(nonce);
}

void PracticeState::set_challenge(std::uint64_t conn, std::string challenge) {
    std::lock_guard lock(challenges_mutex_);
    if (challenges_.size() > limits::kept_entries) challenges_.clear();
    challenges_[conn] = std::move(challenge);
}

std::optional<std::string> PracticeState::take_challenge(std::uint64_t conn) {
    std::lock_guard lock(challenges_mutex_);
    auto it = challenges_.find(conn);
    if (it == challenges_.end()) return std::nullopt;
    auto c = std::move(it->second);
    challenges_.erase(it);
    return c;
}

}  // namespace tavrel::testkit
