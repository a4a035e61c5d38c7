#include "workspace/store/secret_key.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/log/log.hpp"
#include "core/text/base64.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {
namespace {

constexpr std::string_view kPrefix = "enc:v1:";
constexpr std::size_t kNonce = 12, kTag = 16;

SecretKey random_key() {
    SecretKey k{};
    RAND_bytes(k.data(), static_cast<int>(k.size()));
    return k;
}

std::optional<SecretKey> key_from_text(std::string_view b64) {
    auto raw = text::base64_decode(b64);
    if (!raw || raw->size() != 32) return std::nullopt;
    SecretKey k{};
    std::copy(raw->begin(), raw->end(), k.begin());
    return k;
}

std::string key_to_text(const SecretKey& k) {
    return text::base64_encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// The key file's faults say which file and what the user can do. A file that is there but holds
// no key is never replaced: a new key would leave every value saved with the old one unreadable.
std::string unreadable_key_file(const std::filesystem::path& file, std::string_view why) {
    return "The secrets key file " + display_path(file) + " cannot be read (" + std::string(why) +
           "). Make it a file your user can read, then restart Tavrel";
}

std::expected<SecretKey, std::string> read_or_create_key_file(const std::filesystem::path& file) {
    if (auto text = read_text_file(file)) {
        std::string_view t = *text;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
        auto k = key_from_text(t);
        if (!k)
            return std::unexpected("The secrets key file " + display_path(file) +
                                   " does not hold a key. Restore it from a backup, or move it away and restart "
                                   "Tavrel to make a new key (secret values saved with the old key then stay "
                                   "unreadable)");
        return *k;
    } else if (text.error().kind != WorkspaceErrorKind::not_found) {
        return std::unexpected(unreadable_key_file(file, text.error().message));
    }
    const SecretKey k = random_key();
    if (auto w = write_file_atomic(file, key_to_text(k) + "\n", true); !w)
        return std::unexpected("The secrets key file " + display_path(file) + " could not be created (" +
                               w.error().message + "). Make the data folder writable, then restart Tavrel");
    return k;
}

// libsecret and the GIO/GObject stack under it are loaded the first time the Secret Service is
// asked, not when the program starts: most runs of the command line never read the secrets key,
// and mapping them cost every start-up nine libraries and a sixth of its time. Where the library is missing, the
// service counts as unreachable.
struct SecretLibrary {
    using Lookup = gchar* (*)(const SecretSchema*, GCancellable*, GError**, ...);
    using Store = gboolean (*)(const SecretSchema*, const gchar*, const gchar*, const gchar*, GCancellable*, GError**,
                               ...);
    using Free = void (*)(gchar*);
    using ErrorFree = void (*)(GError*);
    Lookup lookup = nullptr;
    Store store = nullptr;
    Free free = nullptr;
    ErrorFree error_free = nullptr;
    std::string why;  // why it could not be loaded
};

const SecretLibrary& secret_library() {
    static const SecretLibrary lib = [] {
        SecretLibrary l;
        // Never closed: GLib's types stay registered for the life of the process.
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = dlerror();
            l.why = e ? e : "libsecret-1.so.0 cannot be loaded";
            return l;
        }
        l.lookup = reinterpret_cast<SecretLibrary::Lookup>(dlsym(handle, "secret_password_lookup_sync"));
        l.store = reinterpret_cast<SecretLibrary::Store>(dlsym(handle, "secret_password_store_sync"));
        l.free = reinterpret_cast<SecretLibrary::Free>(dlsym(handle, "secret_password_free"));
        l.error_free = reinterpret_cast<SecretLibrary::ErrorFree>(dlsym(handle, "g_error_free"));
        if (!l.lookup || !l.store || !l.free || !l.error_free) {
            l = SecretLibrary{};
            l.why = "libsecret-1.so.0 lacks the password functions";
        }
        return l;
    }();
    return lib;
}

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "dev.tavrel.Secrets";
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

}  // namespace

KeySource file_key_source(std::filesystem::path key_file) {
    return [key_file]() { return read_or_create_key_file(key_file); };
}

KeySource default_key_source(std::filesystem::path data_dir) {
    return [data_dir]() -> std::expected<SecretKey, std::string> {
        const auto key_file = data_dir / "secrets.key";
        // A key file from an earlier run without the service stays the key in use; one that cannot
        // even be looked at might be that file, so no new key is made in its place.
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(key_file, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(unreadable_key_file(key_file, ec.message()));
        if (std::filesystem::exists(st)) return read_or_create_key_file(key_file);
        const auto& lib = secret_library();
        if (!lib.lookup) {
            log::warn("workspace::secrets", "secret service unavailable (" + lib.why +
                                                "); the secrets key is kept in " + display_path(key_file) +
                                                ", readable by its owner only");
            return read_or_create_key_file(key_file);
        }
        GError* err = nullptr;
        gchar* found = lib.lookup(schema(), nullptr, &err, "purpose", "secrets-key", nullptr);
        if (!err) {
            if (found) {
                auto k = key_from_text(found);
                lib.free(found);
                if (k) return *k;
                // Replacing a damaged entry would lose the values saved with it for good.
                return std::unexpected(std::string(
                    "The secret storage holds a \"Tavrel secrets key\" entry that is not a key. Remove the entry "
                    "(for example with: secret-tool clear purpose secrets-key), then restart Tavrel to make a new "
                    "key (secret values saved with the old key then stay unreadable)"));
            }
            const SecretKey k = random_key();
            const auto text = key_to_text(k);
            if (lib.store(schema(), SECRET_COLLECTION_DEFAULT, "Tavrel secrets key", text.c_str(), nullptr, &err,
                          "purpose", "secrets-key", nullptr))
                return k;
        }
        const std::string why = err && err->message ? err->message : "no secret service";
        if (err) lib.error_free(err);
        log::warn("workspace::secrets", "secret service unavailable (" + why + "); the secrets key is kept in " +
                                            display_path(key_file) + ", readable by its owner only");
        return read_or_create_key_file(key_file);
    };
}

KeySource existing_key_source(std::filesystem::path data_dir) {
    return [data_dir]() -> std::expected<SecretKey, std::string> {
        const auto key_file = data_dir / "secrets.key";
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(key_file, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected("the key file " + key_file.string() + " cannot be read (" + ec.message() + ")");
        if (std::filesystem::exists(st)) return read_or_create_key_file(key_file);  // it exists: only read
        const auto& lib = secret_library();
        if (!lib.lookup)
            return std::unexpected("no secret storage answered (" + lib.why + ") and there is no key file " +
                                   key_file.string());
        GError* err = nullptr;
        gchar* found = lib.lookup(schema(), nullptr, &err, "purpose", "secrets-key", nullptr);
        if (err) {
            std::string why = err->message ? err->message : "no secret service";
            lib.error_free(err);
            return std::unexpected("no secret storage answered (" + why + ") and there is no key file " +
                                   key_file.string());
        }
        if (!found) return std::unexpected(std::string("this computer holds no key for them"));
        auto k = key_from_text(found);
        lib.free(found);
        if (!k) return std::unexpected(std::string("the secret storage's Tavrel entry is not a key"));
        return *k;
    };
}

std::string encrypt_value(const SecretKey& key, std::string_view plain) {
    unsigned char nonce[kNonce];
    RAND_bytes(nonce, kNonce);
    std::string buf(kNonce + plain.size() + kTag, '\0');
    std::copy(nonce, nonce + kNonce, buf.begin());
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce);
    auto* out = reinterpret_cast<unsigned char*>(buf.data()) + kNonce;
    EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    int fin = 0;
    EVP_EncryptFinal_ex(ctx.get(), out + len, &fin);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, out + plain.size());
    return std::string(kPrefix) + text::base64_encode(buf);
}

bool is_encrypted_value(std::string_view stored) { return stored.starts_with(kPrefix); }

std::optional<std::string> decrypt_value(const SecretKey& key, std::string_view stored) {
    if (!is_encrypted_value(stored)) return std::nullopt;
    auto raw = text::base64_decode(stored.substr(kPrefix.size()));
    if (!raw || raw->size() < kNonce + kTag) return std::nullopt;
    const std::string& data = *raw;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size() - kNonce - kTag;
    std::string plain(n, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) != 1) return std::nullopt;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonce,
                          static_cast<int>(n)) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, const_cast<unsigned char*>(bytes + kNonce + n));
    int fin = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace tavrel::workspace
