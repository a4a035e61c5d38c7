#include "app/update/minisign.hpp"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text/base64.hpp"

namespace tavrel::app::update {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The text itself when it already is a minisign file, else its base64 decoding when that is one.
std::string file_text(std::string_view text) {
    text = trim(text);
    if (text.starts_with("untrusted comment:")) return std::string(text);
    if (auto decoded = core::text::base64_decode(text); decoded && decoded->starts_with("untrusted comment:"))
        return *decoded;
    return std::string(text);
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

constexpr std::string_view no_blake2b = "BLAKE2b-512 is not available";

std::expected<std::string, std::string> blake2b512(std::string_view data) {
    unsigned char digest[64];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
        return std::unexpected(std::string(no_blake2b));
    return std::string(reinterpret_cast<const char*>(digest), len);
}

// The package's own signature, over its digest ("ED") or over the file itself.
std::expected<void, std::string> verify_package(const MinisignKey& key, const MinisignSignature& sig,
                                                std::string_view signed_bytes) {
    if (!ed25519_verify(key.key, sig.signature.data(), signed_bytes))
        return std::unexpected(std::string("the package's signature does not verify"));
    return {};
}

}  // namespace

struct FileDigest::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_blake2b512(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(md); }
};

FileDigest::FileDigest() : context_(std::make_unique<Context>()) {}

FileDigest::~FileDigest() = default;

void FileDigest::take(std::string_view file) {
    if (file.size() <= taken_ || !context_->ok) return;
    context_->ok = EVP_DigestUpdate(context_->md, file.data() + taken_, file.size() - taken_) == 1;
    taken_ = file.size();
}

std::expected<std::array<std::uint8_t, 64>, std::string> FileDigest::finish(std::string_view file) {
    std::array<std::uint8_t, 64> out{};
    if (file.size() < taken_) {
        // Not the file that was taken: its digest is taken afresh.
        auto whole = blake2b512(file);
        if (!whole) return std::unexpected(whole.error());
        std::memcpy(out.data(), whole->data(), out.size());
        return out;
    }
    take(file);
    unsigned int len = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->md, out.data(), &len) != 1 || len != out.size())
        return std::unexpected(std::string(no_blake2b));
    context_->ok = false;  // finished: a second finish fails rather than giving another digest
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
    const std::string file = file_text(text);
    std::string_view line = file;
    if (line.starts_with("untrusted comment:")) {
        auto lines = lines_of(file);
        if (lines.size() < 2) return std::unexpected(std::string("the public key has no key line"));
        line = lines[1];
    }
    auto raw = core::text::base64_decode(trim(line));
    if (!raw || raw->size() != 42) return std::unexpected(std::string("the public key is not a minisign key"));
    if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
    const std::string file = file_text(text);
    auto lines = lines_of(file);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    auto raw = core::text::base64_decode(trim(lines[1]));
    if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is malformed"));
    MinisignSignature sig;
    if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else return std::unexpected(std::string("the signature uses an unknown algorithm"));
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    constexpr std::string_view prefix = "trusted comment: ";
    if (!lines[2].starts_with(prefix)) return std::unexpected(std::string("the signature has no trusted comment"));
    sig.trusted_comment = std::string(lines[2].substr(prefix.size()));
    auto global = core::text::base64_decode(trim(lines[3]));
    if (!global || global->size() != 64) return std::unexpected(std::string("the global signature is malformed"));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

std::expected<void, std::string> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
    if (sig.key_id != key.key_id)
        return std::unexpected(
            fmt::format("signed with another key ({}, expected {})", key_id_text(sig.key_id), key_id_text(key.key_id)));
    std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_part += sig.trusted_comment;
    if (!ed25519_verify(key.key, sig.global_signature.data(), signed_part))
        return std::unexpected(std::string("the trusted comment's signature does not verify"));
    return {};
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view file) {
    if (auto comment = verify_trusted_comment(key, sig); !comment) return comment;
    if (!sig.prehashed) return verify_package(key, sig, file);
    auto digest = blake2b512(file);
    if (!digest) return std::unexpected(digest.error());
    return verify_package(key, sig, *digest);
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::string_view file, FileDigest& digest) {
    if (auto comment = verify_trusted_comment(key, sig); !comment) return comment;
    if (!sig.prehashed) return verify_package(key, sig, file);
    auto d = digest.finish(file);
    if (!d) return std::unexpected(d.error());
    return verify_package(key, sig, std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
}

}  // namespace tavrel::app::update
