#include "engine/http3/quic_library.hpp"

#include <dlfcn.h>

namespace tavrel::engine::http3 {
namespace {

// The libraries by the names of the versions these headers describe.
constexpr const char* gnutls_name = "libgnutls.so.30";
constexpr const char* ngtcp2_name = "libngtcp2.so.9";
constexpr const char* crypto_name = "libngtcp2_crypto_gnutls.so.2";
constexpr const char* nghttp3_name = "libnghttp3.so.3";

QuicLibrary load() {
    QuicLibrary l;
    const auto open = [&l](const char* name) -> void* {
        if (!l.why.empty()) return nullptr;
        // Never closed: GnuTLS sets itself up when loaded, and connections may outlive any owner.
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* e = ::dlerror();
            l.why = e ? e : std::string(name) + " cannot be loaded";
        }
        return handle;
    };
    const auto find = [&l](void* handle, const char* library, const char* name) -> void* {
        if (!handle) return nullptr;
        void* at = ::dlsym(handle, name);
        if (!at && l.why.empty()) l.why = std::string(library) + " lacks " + name;
        return at;
    };
    void* gnutls = open(gnutls_name);
    void* ngtcp2 = open(ngtcp2_name);
    void* crypto = open(crypto_name);
    void* nghttp3 = open(nghttp3_name);
#define TAVREL_QUIC_FIND(handle, library, name) \
    l.name = reinterpret_cast<decltype(l.name)>(find(handle, library, #name));
#define TAVREL_QUIC_FIND_GNUTLS(name) TAVREL_QUIC_FIND(gnutls, gnutls_name, name)
#define TAVREL_QUIC_FIND_NGTCP2(name) TAVREL_QUIC_FIND(ngtcp2, ngtcp2_name, name)
#define TAVREL_QUIC_FIND_CRYPTO(name) TAVREL_QUIC_FIND(crypto, crypto_name, name)
#define TAVREL_QUIC_FIND_NGHTTP3(name) TAVREL_QUIC_FIND(nghttp3, nghttp3_name, name)
    TAVREL_QUIC_GNUTLS_FUNCTIONS(TAVREL_QUIC_FIND_GNUTLS)
    TAVREL_QUIC_NGTCP2_FUNCTIONS(TAVREL_QUIC_FIND_NGTCP2)
    TAVREL_QUIC_CRYPTO_FUNCTIONS(TAVREL_QUIC_FIND_CRYPTO)
    TAVREL_QUIC_NGHTTP3_FUNCTIONS(TAVREL_QUIC_FIND_NGHTTP3)
#undef TAVREL_QUIC_FIND_NGHTTP3
#undef TAVREL_QUIC_FIND_CRYPTO
#undef TAVREL_QUIC_FIND_NGTCP2
#undef TAVREL_QUIC_FIND_GNUTLS
#undef TAVREL_QUIC_FIND
    if (auto* deallocator = static_cast<gnutls_free_function*>(find(gnutls, gnutls_name, "gnutls_free")))
        l.gnutls_free = *deallocator;
    if (!l.why.empty()) {
        std::string why = std::move(l.why);
        l = QuicLibrary{};
        l.why = std::move(why);
        return l;
    }
    l.loaded = true;
    return l;
}

}  // namespace

const QuicLibrary& quic_library() {
    static const QuicLibrary lib = load();
    return lib;
}

}  // namespace tavrel::engine::http3
