// The records the certificate decoder and the TLS inspection hand to their callers, each written
// whole: every key with a value of its own, so a key left out of a record or bound to another
// member shows here rather than only in the callers that send them on.
#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "engine/tls_inspect/cert_decode.hpp"
#include "engine/tls_inspect/cert_info.hpp"
#include "engine/tls_inspect/inspect.hpp"
#include "engine/tls_inspect/warning.hpp"

namespace tavrel::engine::tls_inspect {
namespace {

CertificateFacts leaf() {
    CertificateFacts c;
    c.subject = "CN=a.test, O=A";
    c.common_name = "a.test";
    c.issuer = "CN=Root";
    c.issuer_common_name = "Root";
    c.not_before = "2026-03-01T00:00:00Z";
    c.not_after = "2027-03-01T00:00:00Z";
    c.days_left = -2;
    c.not_yet_valid = true;
    c.subject_alt_names = {"DNS:a.test"};
    c.key_type = "EC";
    c.key_bits = 256;
    c.key_curve = "P-256";
    c.signature_algorithm = "ecdsa-with-SHA256";
    c.sha256 = "AB:CD";
    c.serial = "0a:1f";
    c.is_ca = true;
    c.self_signed = true;
    c.parse_error = "trailing bytes";
    return c;
}

constexpr std::string_view leaf_json =
    R"({"subject":"CN=a.test, O=A","commonName":"a.test","issuer":"CN=Root","issuerCommonName":"Root",)"
    R"("notBefore":"2026-03-01T00:00:00Z","notAfter":"2027-03-01T00:00:00Z","daysLeft":-2,"notYetValid":true,)"
    R"("subjectAltNames":["DNS:a.test"],"keyType":"EC","keyBits":256,"keyCurve":"P-256",)"
    R"("signatureAlgorithm":"ecdsa-with-SHA256","sha256":"AB:CD","serial":"0a:1f","isCa":true,)"
    R"("selfSigned":true,"parseError":"trailing bytes"})";

struct Case {
    std::string_view record;
    std::function<Json()> write;
    std::string expected;
};

TEST(TlsToolRecords, EachRecordIsWrittenWithEveryKey) {
    const std::vector<Case> cases{
        {"CertificateFacts", [] { return rec::to_value(leaf()); }, std::string(leaf_json)},
        {"Warning",
         [] {
             return rec::to_value(ToolWarning{WarningLevel::danger, "expired", "It expired."});
         },
         R"({"level":"danger","code":"expired","message":"It expired."})"},
        {"DecodedCertificate",
         [] {
             return rec::to_value(DecodedCertificate{leaf(), 3, {"digitalSignature"}, {"serverAuth"}, "-----PEM"});
         },
         R"({"details":)" + std::string(leaf_json) +
             R"(,"version":3,"keyUsage":["digitalSignature"],"extendedKeyUsage":["serverAuth"],"pem":"-----PEM"})"},
        {"DecodedRequest",
         [] {
             return rec::to_value(
                 DecodedRequest{"CN=r.test", "r.test", {"DNS:r.test"}, "RSA", 2048, "none", "sha256WithRSAEncryption"});
         },
         R"({"subject":"CN=r.test","commonName":"r.test","subjectAltNames":["DNS:r.test"],"keyType":"RSA",)"
         R"("keyBits":2048,"keyCurve":"none","signatureAlgorithm":"sha256WithRSAEncryption"})"},
        {"DecodedKey",
         [] {
             return rec::to_value(DecodedKey{"EC", 384, "P-384", true, true, {0, 2}});
         },
         R"({"keyType":"EC","keyBits":384,"keyCurve":"P-384","private":true,"encrypted":true,"matches":[0,2]})"},
        {"DecodedItem",
         [] {
             DecodedItem i;
             i.kind = DecodedItemKind::private_key;
             i.label = "PRIVATE KEY";
             i.certificate = DecodedCertificate{leaf(), 1, {}, {}, "c"};
             i.request = DecodedRequest{"CN=r", std::nullopt, {}, "RSA", std::nullopt, std::nullopt, "s"};
             i.key = DecodedKey{"RSA", 1024, std::nullopt, false, false, {}};
             i.note = "a note";
             i.error = "an error";
             i.spki_der = "kept";
             i.subject_der = "for";
             i.issuer_der = "checks";
             return rec::to_value(i);
         },
         R"({"kind":"privateKey","label":"PRIVATE KEY","certificate":{"details":)" + std::string(leaf_json) +
             R"(,"version":1,"keyUsage":[],"extendedKeyUsage":[],"pem":"c"},)"
             R"("request":{"subject":"CN=r","commonName":null,"subjectAltNames":[],"keyType":"RSA","keyBits":null,)"
             R"("keyCurve":null,"signatureAlgorithm":"s"},)"
             R"("key":{"keyType":"RSA","keyBits":1024,"keyCurve":null,"private":false,"encrypted":false,"matches":[]},)"
             R"("note":"a note","error":"an error"})"},
        {"DecodedItem, nothing found",
         [] {
             DecodedItem i;
             i.label = "DER";
             return rec::to_value(i);
         },
         R"({"kind":"other","label":"DER","certificate":null,"request":null,"key":null,"note":null,"error":null})"},
        {"CertDecodeResult",
         [] {
             DecodedItem i;
             i.label = "X";
             return rec::to_value(CertDecodeResult{{i}, {ToolWarning{WarningLevel::info, "c", "m"}}});
         },
         R"({"items":[{"kind":"other","label":"X","certificate":null,"request":null,"key":null,"note":null,)"
         R"("error":null}],"warnings":[{"level":"info","code":"c","message":"m"}]})"},
        {"TlsVersionCheck",
         [] {
             return rec::to_value(TlsVersionCheck{"TLS 1.2", false, "refused"});
         },
         R"({"version":"TLS 1.2","supported":false,"detail":"refused"})"},
        {"TlsVersionCheck, not tested",
         [] {
             return rec::to_value(TlsVersionCheck{"TLS 1.0", std::nullopt, std::nullopt});
         },
         R"({"version":"TLS 1.0","supported":null,"detail":null})"},
        {"CipherCheck",
         [] {
             return rec::to_value(CipherCheck{"TLS13_AES_128_GCM_SHA256", "TLS 1.3", true, true, "chosen"});
         },
         R"({"name":"TLS13_AES_128_GCM_SHA256","version":"TLS 1.3","accepted":true,"forwardSecrecy":true,)"
         R"("detail":"chosen"})"},
        {"TlsInspection",
         [] {
             TlsInspection t;
             t.host = "a.test";
             t.port = 8443;
             t.server_name = "sni.test";
             t.remote_addr = "127.0.0.1:8443";
             t.proxy = "127.0.0.1:3128";
             t.version = "TLS 1.3";
             t.cipher = "TLS13_AES_256_GCM_SHA384";
             t.key_exchange = "X25519";
             t.alpn = "h2";
             t.trusted = true;
             t.trust_error = "unable to get local issuer certificate";
             t.hostname_matches = true;
             t.ocsp_stapled = true;
             t.chain = {leaf()};
             t.versions = {TlsVersionCheck{"TLS 1.3", true, std::nullopt}};
             t.ciphers = {CipherCheck{"C", "TLS 1.2", false, false, std::nullopt}};
             t.warnings = {ToolWarning{WarningLevel::warning, "w", "m"}};
             t.handshake_ms = 1.5;
             t.duration_ms = 12.25;
             return rec::to_value(t);
         },
         R"({"host":"a.test","port":8443,"serverName":"sni.test","remoteAddr":"127.0.0.1:8443",)"
         R"("proxy":"127.0.0.1:3128","version":"TLS 1.3","cipher":"TLS13_AES_256_GCM_SHA384",)"
         R"("keyExchange":"X25519","alpn":"h2","trusted":true,)"
         R"("trustError":"unable to get local issuer certificate","hostnameMatches":true,"ocspStapled":true,)"
         R"("chain":[)" +
             std::string(leaf_json) +
             R"(],"versions":[{"version":"TLS 1.3","supported":true,"detail":null}],)"
             R"("ciphers":[{"name":"C","version":"TLS 1.2","accepted":false,"forwardSecrecy":false,"detail":null}],)"
             R"("warnings":[{"level":"warning","code":"w","message":"m"}],"handshakeMs":1.5,"durationMs":12.25})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.write().dump(), c.expected) << c.record;
}

}  // namespace
}  // namespace tavrel::engine::tls_inspect
