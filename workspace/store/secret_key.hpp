#pragma once
// The key that encrypts secret values at rest. It lives in the platform's secret storage (the
// Secret Service over D-Bus); where none answers (a terminal-only machine, CI) it lives in a key
// file readable by its owner only in the data folder, and the log says so once.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/expected.hpp"

namespace tavrel::workspace {

using SecretKey = std::array<unsigned char, 32>;
using KeySource = std::function<std::expected<SecretKey, std::string>()>;

// The key file alone: read it, or create it with a fresh random key (permissions 0600).
KeySource file_key_source(std::filesystem::path key_file);
// The Secret Service first; the key file in `data_dir` when the service cannot be reached or
// when that file already holds the key in use.
KeySource default_key_source(std::filesystem::path data_dir);
// The key `default_key_source` would give, looked for in the same order but never made: for a
// program that only reads what the desktop program saved. Its errors are phrases that follow
// "cannot be read: ".
KeySource existing_key_source(std::filesystem::path data_dir);

// AES-256-GCM. The stored form is "enc:v1:" and Base64 of nonce, cipher text and tag.
std::string encrypt_value(const SecretKey& key, std::string_view plain);
bool is_encrypted_value(std::string_view stored);
std::optional<std::string> decrypt_value(const SecretKey& key, std::string_view stored);

}  // namespace tavrel::workspace
