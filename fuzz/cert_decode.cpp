// Feeds arbitrary bytes to the certificate decoder (PEM blocks, bare base64, DER) and to the PEM
// reader's base64 codec.
// Invariants: nothing crashes; at most 100 items; every item writes as JSON; a decoded
// certificate's own PEM decodes again to the same PEM; whatever base64 decodes encodes
// back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/tls_inspect/cert_decode.hpp"
#include "engine/tls_inspect/pem.hpp"

using namespace tavrel::engine::tls_inspect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64_decode(s); decoded && base64_encode(*decoded) != s) std::abort();

    auto got = decode_certificates(s, 1'800'000'000);
    if (!got) {
        if (got.error().empty()) std::abort();
        return 0;
    }
    if (got->items.empty() || got->items.size() > max_pem_blocks) std::abort();
    (void)tavrel::rec::to_value(*got);
    for (const auto& item : got->items) {
        if (!item.certificate) continue;
        auto again = decode_certificates(item.certificate->pem, 1'800'000'000);
        if (!again || again->items.size() != 1 || !again->items[0].certificate) std::abort();
        // The fingerprint covers every byte given (a DER followed by more bytes differs from its own
        // PEM's), so what must hold is that the certificate's own PEM reads back as itself.
        if (again->items[0].certificate->pem != item.certificate->pem) std::abort();
    }
    return 0;
}
