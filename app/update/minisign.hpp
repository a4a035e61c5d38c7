#pragma once
// Our own minisign verifier: Ed25519 over the file's BLAKE2b-512 digest (algorithm "ED") or over
// the file itself (the legacy "Ed"), and the global signature over the signature and its trusted
// comment, which is how a signature binds the release's file name and version.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tavrel::app::update {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// The key as the build carries it: the base64 text of the whole public key file (comment line and
// key line), or the key line itself, or the file's text.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// The signature as a manifest carries it: the base64 text of the whole signature file, or the
// file's text itself.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// The key id matches and the global signature holds over the signature and its trusted comment.
// Needs no file: it is what the check proves before any download.
std::expected<void, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);
// All of it: key id, the file's signature and the global signature.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view file);

// The BLAKE2b-512 digest an "ED" signature signs, taken while the file grows as it downloads:
// `take` hashes what was appended since its last call, so each piece is read while it is fresh
// and the file is not read again to verify it. Every call is given the same growing file.
class FileDigest {
public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;
    void take(std::string_view file);
    // The digest of the whole file (what has not been taken yet is hashed first).
    std::expected<std::array<std::uint8_t, 64>, std::string> finish(std::string_view file);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::size_t taken_ = 0;
};

// As above, with an "ED" signature's digest of `file` taken along the way by `digest`; a legacy
// "Ed" signature is verified over the file itself.
std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view file, FileDigest& digest);

// Key id in the upper-case hexadecimal form minisign prints (its bytes in reverse order).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace tavrel::app::update
