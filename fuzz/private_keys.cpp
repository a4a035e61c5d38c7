// Reads arbitrary bytes as pasted PEM private-key text and as a PKCS#8 DER body. A key that
// reads must read the same way again; nothing may crash or leak, whatever the bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/auth/keys.hpp"

using namespace tavrel::workspace::auth;

namespace {

bool same(const PrivateKeyDer& a, const PrivateKeyDer& b) {
    if (a.index() != b.index()) return false;
    if (const auto* r = std::get_if<RsaKeyDer>(&a)) return r->der == std::get<RsaKeyDer>(b).der;
    const auto& ea = std::get<EcKeyDer>(a);
    const auto& eb = std::get<EcKeyDer>(b);
    return ea.der == eb.der && ea.curve_oid == eb.curve_oid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = read_private_key_pem(text);
    if (key) {
        auto again = read_private_key_pem(text);
        if (!again || !same(*key, *again)) std::abort();
    }
    (void)read_pkcs8(text);
    return 0;
}
