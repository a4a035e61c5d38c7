#pragma once
// Internal to engine/tls_inspect's .cpp files: the OpenSSL side of the certificate readings.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tls_inspect/cert_info.hpp"

namespace tavrel::engine::tls_inspect::detail {

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The certificate in `der` (bytes after it ignored), or none with OpenSSL's reason text.
X509Ptr parse_x509(std::string_view der, std::string& error);

// The most recent OpenSSL error's reason ("wrong tag", "too long"); the queue is emptied.
std::string openssl_error_text(std::string_view fallback = "malformed data");

// "CN=a, O=b": short type names (else dotted OIDs), in encoded order.
std::string one_line_name(const X509_NAME* name);
// The first commonName attribute when it is a UTF8, Numeric, Printable or IA5 string holding
// valid UTF-8.
std::optional<std::string> common_name_of(const X509_NAME* name);
// The texts of general names as the certificate view shows them.
std::vector<std::string> general_name_texts(const GENERAL_NAMES* names);
// The subject alternative names of an extension list: none when the extension is missing,
// repeated or broken.
std::vector<std::string> subject_alt_name_texts(const STACK_OF(X509_EXTENSION) * exts);
// The one extension of `nid` decoded, or null when missing, repeated or broken (free with
// the type's own free function).
void* single_extension(const STACK_OF(X509_EXTENSION) * exts, int nid);

KeyDescription describe_public_key(X509_PUBKEY* key);
std::string der_of(const X509_PUBKEY* key);
std::string dotted(const ASN1_OBJECT* obj);

}  // namespace tavrel::engine::tls_inspect::detail
