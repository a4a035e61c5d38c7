// The certificate decoder against files made by the openssl program, with openssl's own readings
// (x509, req and pkey -text) as the oracle of names, times, fingerprints, serials and key sizes.
#include "engine/tls_inspect/cert_decode.hpp"
#include "engine/tls_inspect/cert_info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "engine/tests/tls_inspect/pki.hpp"
#include "engine/tls_inspect/pem.hpp"

namespace tavrel::engine::tls_inspect {
namespace {

using testing::Pki;

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// "subject=CN=a, O=b" -> "CN=a, O=b"
std::string after_eq(const std::string& line) { return trim(line.substr(line.find('=') + 1)); }

std::string one(const Pki& pki, const std::string& command) { return trim(pki.run(command)); }

// What openssl says of one certificate file, in the decoder's forms.
struct Oracle {
    std::string subject, issuer, not_before, not_after, sha256, serial, text;

    Oracle(const Pki& pki, const std::string& file) {
        const auto x = "openssl x509 -noout -nameopt sep_comma_plus_space -dateopt iso_8601 -in " + file;
        subject = after_eq(one(pki, x + " -subject"));
        issuer = after_eq(one(pki, x + " -issuer"));
        auto iso = [](std::string t) {
            std::replace(t.begin(), t.end(), ' ', 'T');
            return t;
        };
        not_before = iso(after_eq(one(pki, x + " -startdate")));
        not_after = iso(after_eq(one(pki, x + " -enddate")));
        sha256 = after_eq(one(pki, x + " -fingerprint -sha256"));
        serial = after_eq(one(pki, x + " -serial"));
        text = pki.run("openssl x509 -noout -text -in " + file);
    }
    std::string first(const std::string& pattern) const {
        std::smatch m;
        if (std::regex_search(text, m, std::regex(pattern))) return m[1];
        return {};
    }
};

std::string serial_hex_upper(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
    std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    while (s.size() > 2 && s.starts_with("00")) s.erase(0, 2);
    return s;
}

class CertDecodeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new Pki;
        auto& p = *pki_;
        p.self_signed("root", "/C=NL/O=Tavrel Test/CN=Test Root", "rsa:2048",
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
        p.issued("inter", "root", "/O=Tavrel Test/CN=Test Intermediate", testing::kCaExt, "ec:P-384");
        p.issued("leaf", "inter", "/CN=leaf.example/OU=Web/O=Tavrel Test",
                 "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyAgreement\n"
                 "extendedKeyUsage=serverAuth,clientAuth,1.3.6.1.4.1.99999.1\n"
                 "subjectAltName=DNS:leaf.example,DNS:*.leaf.example,IP:192.0.2.1,IP:2001:db8::1,"
                 "email:ops@leaf.example,URI:https://leaf.example/\n");
        p.run("cat leaf.pem inter.pem root.pem > chain.pem");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static Pki* pki_;
};
Pki* CertDecodeTest::pki_ = nullptr;

TEST_F(CertDecodeTest, DescribesEachCertificateOfAChainAsOpensslReadsIt) {
    const auto& p = *pki_;
    auto got = decode_certificates(p.file("chain.pem"));
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->items.size(), 3u);
    const std::array<std::string, 3> files{"leaf.pem", "inter.pem", "root.pem"};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const Oracle o(p, files[i]);
        const auto& item = got->items[i];
        EXPECT_EQ(item.kind, DecodedItemKind::certificate);
        EXPECT_EQ(item.label, "CERTIFICATE");
        ASSERT_TRUE(item.certificate);
        const auto& d = item.certificate->details;
        EXPECT_FALSE(d.parse_error);
        EXPECT_EQ(d.subject, o.subject);
        EXPECT_EQ(d.issuer, o.issuer);
        EXPECT_EQ(d.not_before, o.not_before);
        EXPECT_EQ(d.not_after, o.not_after);
        EXPECT_EQ(d.sha256, o.sha256);
        EXPECT_EQ(serial_hex_upper(d.serial), serial_hex_upper(o.serial));
        EXPECT_EQ(d.serial.size() % 3, 2u) << "pairs joined by ':'";
        EXPECT_EQ(std::to_string(item.certificate->version), o.first(R"(Version: (\d+))"));
        EXPECT_EQ(std::to_string(d.key_bits.value_or(0)), o.first(R"(Public-Key: \((\d+) bit\))"));
        EXPECT_EQ(d.is_ca, o.text.find("CA:TRUE") != std::string::npos);
        EXPECT_TRUE(d.days_left == 89 || d.days_left == 90) << d.days_left;
        EXPECT_FALSE(d.not_yet_valid);
        // The PEM written back is the same certificate.
        auto again = decode_certificates(item.certificate->pem);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->items.at(0).certificate->details.sha256, d.sha256);
        EXPECT_EQ(item.certificate->pem, p.file(files[i]));
    }
    const auto& leaf = got->items[0].certificate->details;
    EXPECT_EQ(leaf.subject, "CN=leaf.example, OU=Web, O=Tavrel Test");
    EXPECT_EQ(leaf.common_name, "leaf.example");
    EXPECT_EQ(leaf.issuer_common_name, "Test Intermediate");
    EXPECT_EQ(leaf.subject_alt_names,
              (std::vector<std::string>{"leaf.example", "*.leaf.example", "192.0.2.1", "2001:db8::1",
                                        "RFC822Name(ops@leaf.example)", "URI(https://leaf.example/)"}));
    EXPECT_EQ(leaf.key_type, "EC");
    EXPECT_EQ(leaf.key_curve, "P-256");
    EXPECT_EQ(leaf.signature_algorithm, "ECDSA with SHA-256");
    EXPECT_FALSE(leaf.self_signed);
    EXPECT_EQ(got->items[0].certificate->key_usage, (std::vector<std::string>{"Digital Signature", "Key Agreement"}));
    EXPECT_EQ(got->items[0].certificate->extended_key_usage,
              (std::vector<std::string>{"Server authentication", "Client authentication", "1.3.6.1.4.1.99999.1"}));
    const auto& inter = got->items[1].certificate->details;
    EXPECT_EQ(inter.key_curve, "P-384");
    EXPECT_EQ(inter.signature_algorithm, "SHA-256 with RSA");
    EXPECT_TRUE(inter.is_ca);
    const auto& root = got->items[2].certificate->details;
    EXPECT_EQ(root.key_type, "RSA");
    EXPECT_EQ(root.key_curve, std::nullopt);
    EXPECT_TRUE(root.self_signed);
    EXPECT_EQ(got->items[2].certificate->key_usage, (std::vector<std::string>{"Key Cert Sign", "CRL Sign"}));
    EXPECT_TRUE(got->warnings.empty()) << got->warnings.front().message;

    // Every key usage and every named extended key usage, on the other curves.
    p.issued("every", "inter", "/CN=every.example",
             "keyUsage=digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,keyCertSign,"
             "cRLSign,encipherOnly,decipherOnly\nextendedKeyUsage=anyExtendedKeyUsage,serverAuth,clientAuth,"
             "codeSigning,emailProtection,timeStamping,OCSPSigning\n",
             "ec:P-521");
    p.issued("k1", "inter", "/CN=k1.example", testing::kServerExt, "ec:secp256k1");
    const auto every = decode_certificates(p.file("every.pem") + p.file("k1.pem"));
    ASSERT_TRUE(every) << every.error();
    ASSERT_EQ(every->items.size(), 2u);
    EXPECT_EQ(
        every->items[0].certificate->key_usage,
        (std::vector<std::string>{"Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment",
                                  "Key Agreement", "Key Cert Sign", "CRL Sign", "Encipher Only", "Decipher Only"}));
    EXPECT_EQ(every->items[0].certificate->extended_key_usage,
              (std::vector<std::string>{"Any purpose", "Server authentication", "Client authentication", "Code signing",
                                        "Email protection", "Time stamping", "OCSP signing"}));
    EXPECT_EQ(every->items[0].certificate->details.key_curve, "P-521");
    EXPECT_EQ(every->items[0].certificate->details.key_bits, 521u);
    EXPECT_EQ(every->items[1].certificate->details.key_curve, "secp256k1");
}

// Every key usage bit and every extended key usage with a name of its own is shown by that name,
// and each named curve by its name.
TEST_F(CertDecodeTest, NamesEveryKeyUsageAndEveryNamedCurve) {
    const auto& p = *pki_;
    p.self_signed("usage", "/CN=usage", "ec:P-256",
                  "-addext keyUsage=digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyAgreement,"
                  "keyCertSign,cRLSign,encipherOnly,decipherOnly -addext extendedKeyUsage=anyExtendedKeyUsage,"
                  "serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,OCSPSigning");
    auto got = decode_certificates(p.file("usage.pem"));
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(got->items.at(0).certificate);
    EXPECT_EQ(
        got->items[0].certificate->key_usage,
        (std::vector<std::string>{"Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment",
                                  "Key Agreement", "Key Cert Sign", "CRL Sign", "Encipher Only", "Decipher Only"}));
    EXPECT_EQ(got->items[0].certificate->extended_key_usage,
              (std::vector<std::string>{"Any purpose", "Server authentication", "Client authentication", "Code signing",
                                        "Email protection", "Time stamping", "OCSP signing"}));
    for (std::string curve : {"P-256", "P-384", "P-521", "secp256k1"}) {
        SCOPED_TRACE(curve);
        const auto name = "curve-" + curve;
        p.self_signed(name, "/CN=c", "ec:" + curve, "");
        auto c = decode_certificates(p.file(name + ".pem"));
        ASSERT_TRUE(c) << c.error();
        ASSERT_TRUE(c->items.at(0).certificate);
        EXPECT_EQ(c->items[0].certificate->details.key_curve, curve);
    }
}

TEST_F(CertDecodeTest, ReadsRequestsAndKeysWithTheirSizesAndMatches) {
    const auto& p = *pki_;
    p.run(
        "openssl req -new -newkey rsa:3072 -nodes -keyout req.key -out req.csr -subj '/CN=req.example/O=Tavrel' "
        "-addext subjectAltName=DNS:req.example,IP:10.0.0.1");
    p.run("openssl genrsa -traditional -out pkcs1.key 2048");
    p.run("openssl ec -in leaf.key -out sec1.key");
    p.run("openssl genpkey -algorithm ed25519 -out ed25519.key");
    p.run("openssl genpkey -algorithm ed448 -out ed448.key");
    p.run("openssl pkey -in inter.key -pubout -out inter.pub");
    p.run("openssl pkcs8 -topk8 -in leaf.key -v2 aes-256-cbc -passout pass:secret -out enc.key");
    p.run(
        "cat leaf.pem inter.pem req.csr pkcs1.key sec1.key ed25519.key ed448.key inter.pub enc.key leaf.key > mix.pem");
    auto got = decode_certificates(p.file("mix.pem"));
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->items.size(), 10u);
    const auto& req = got->items[2];
    EXPECT_EQ(req.kind, DecodedItemKind::request);
    ASSERT_TRUE(req.request);
    EXPECT_EQ(req.request->subject,
              after_eq(one(p, "openssl req -noout -nameopt sep_comma_plus_space -subject -in req.csr")));
    EXPECT_EQ(req.request->common_name, "req.example");
    EXPECT_EQ(req.request->subject_alt_names, (std::vector<std::string>{"req.example", "10.0.0.1"}));
    EXPECT_EQ(req.request->key_type, "RSA");
    EXPECT_EQ(req.request->key_bits, 3072u);
    EXPECT_EQ(req.request->signature_algorithm, "SHA-256 with RSA");

    struct Case {
        std::size_t at;
        const char* label;
        const char* file;  // its pkey -text gives the size
        const char* type;
        std::optional<std::string> curve;
        bool is_private;
    };
    for (const auto& c : {Case{3, "RSA PRIVATE KEY", "pkcs1.key", "RSA", std::nullopt, true},
                          Case{4, "EC PRIVATE KEY", "sec1.key", "EC", "P-256", true},
                          Case{5, "PRIVATE KEY", "ed25519.key", "Ed25519", std::nullopt, true},
                          Case{6, "PRIVATE KEY", "ed448.key", "Ed448", std::nullopt, true},
                          Case{7, "PUBLIC KEY", "inter.pub", "EC", "P-384", false}}) {
        SCOPED_TRACE(c.file);
        const auto& item = got->items[c.at];
        EXPECT_EQ(item.label, c.label);
        EXPECT_EQ(item.kind, c.is_private ? DecodedItemKind::private_key : DecodedItemKind::public_key);
        ASSERT_TRUE(item.key);
        EXPECT_EQ(item.key->key_type, c.type);
        EXPECT_EQ(item.key->key_curve, c.curve);
        EXPECT_EQ(item.key->is_private, c.is_private);
        EXPECT_FALSE(item.key->encrypted);
        // openssl gives no size for Edwards keys: Ed25519 is 256 bits; Ed448 keys are 57 octets,
        // shown as 456 bits.
        if (std::string(c.type) == "Ed25519") {
            EXPECT_EQ(item.key->key_bits, 256u);
        } else if (std::string(c.type) == "Ed448") {
            EXPECT_EQ(item.key->key_bits, 456u);
        } else {
            std::smatch m;
            const auto text =
                p.run(fmt::format("openssl pkey {} -in {} -noout -text", c.is_private ? "" : "-pubin", c.file));
            ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\((\d+) bit)"))) << text;
            EXPECT_EQ(item.key->key_bits, std::stoul(m[1]));
        }
    }
    // Keys that belong to a certificate of the input name its position.
    EXPECT_EQ(got->items[4].key->matches, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(got->items[7].key->matches, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(got->items[9].key->matches, (std::vector<std::uint32_t>{0}));
    const auto& enc = got->items[8];
    EXPECT_EQ(enc.label, "ENCRYPTED PRIVATE KEY");
    EXPECT_TRUE(enc.key->encrypted);
    EXPECT_EQ(enc.key->key_type, "");
    EXPECT_EQ(enc.note, "Protected with a password, so its type and certificate can't be checked.");
    // The RSA, Ed25519 and Ed448 keys match none of the certificates.
    const auto mismatches = std::count_if(got->warnings.begin(), got->warnings.end(),
                                          [](const ToolWarning& w) { return w.code == "keyMismatch"; });
    EXPECT_EQ(mismatches, 3);
    EXPECT_EQ(got->warnings.front().level, WarningLevel::danger);
}

TEST_F(CertDecodeTest, TakesEveryInputFormAndRefusesWhatItCannotRead) {
    const auto& p = *pki_;
    p.run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    p.run("openssl req -in leaf.csr -outform DER -out leaf.csr.der");
    p.run("openssl x509 -in root.pem -trustout -addtrust serverAuth -out trusted.pem");
    p.run("openssl pkcs12 -export -in leaf.pem -inkey leaf.key -passout pass:x -out leaf.p12");
    std::ofstream(p.at("dh.pem")) << "-----BEGIN DH PARAMETERS-----\nMAYCAQACAQI=\n-----END DH PARAMETERS-----\n";
    const auto der = p.file("leaf.der");
    const auto b64 = base64_encode(der);
    std::string wrapped;
    for (std::size_t i = 0; i < b64.size(); i += 60) wrapped += b64.substr(i, 60) + "\n";
    const auto leaf_sha = describe_certificate(der, std::time(nullptr)).sha256;

    auto from_der = decode_certificates(der);
    ASSERT_TRUE(from_der) << from_der.error();
    EXPECT_EQ(from_der->items.at(0).label, "DER");
    EXPECT_EQ(from_der->items.at(0).certificate->details.sha256, leaf_sha);
    auto from_base64 = decode_certificates(wrapped);
    ASSERT_TRUE(from_base64) << from_base64.error();
    EXPECT_EQ(from_base64->items.at(0).label, "DER");
    EXPECT_EQ(from_base64->items.at(0).certificate->details.sha256, leaf_sha);
    auto csr = decode_certificates(p.file("leaf.csr.der"));
    ASSERT_TRUE(csr) << csr.error();
    EXPECT_EQ(csr->items.at(0).kind, DecodedItemKind::request);
    EXPECT_EQ(csr->items.at(0).label, "DER");

    auto trusted = decode_certificates(p.file("trusted.pem"));
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->items.at(0).label, "TRUSTED CERTIFICATE");
    ASSERT_TRUE(trusted->items.at(0).certificate);
    EXPECT_TRUE(trusted->items.at(0).certificate->pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
    EXPECT_EQ(trusted->items.at(0).certificate->pem, p.file("root.pem"));

    auto dh = decode_certificates(p.file("dh.pem"));
    ASSERT_TRUE(dh);
    EXPECT_EQ(dh->items.at(0).kind, DecodedItemKind::other);
    EXPECT_EQ(dh->items.at(0).note, "'DH PARAMETERS' blocks aren't decoded here.");

    const std::string hint =
        "Paste a certificate, a chain, a certificate request or a key in PEM format (-----BEGIN CERTIFICATE----- "
        "\u2026), "
        "or open a .pem, .crt, .cer or .der file";
    EXPECT_EQ(decode_certificates("hello there").error(), hint);
    EXPECT_EQ(decode_certificates("QUJDREVGR0hJSktM").error(), hint) << "16 base64 characters that are no DER";
    EXPECT_EQ(decode_certificates("MIIBkTCB+wIJAKHB").error(), hint) << "16 characters of a DER head";
    EXPECT_EQ(decode_certificates("MIIBkTCB+wIJAKH").error(), hint) << "15 characters are not tried as base64";
    EXPECT_EQ(decode_certificates(std::string("\x01\x02\x03", 3)).error(), hint);
    EXPECT_EQ(decode_certificates(p.file("leaf.p12")).error(),
              "This looks like a PKCS#12 file (.p12, .pfx), which can't be read here. Export its certificate as PEM "
              "first, e.g. openssl pkcs12 -in file.p12 -nokeys");
    EXPECT_EQ(decode_certificates("see -----BEGIN CERTIFICATE----- here").error(), hint) << "begin not at a line start";
    auto lone = decode_certificates("-----BEGIN CERTIFICATE-----");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->items.at(0).error, "A PEM block could not be read (incomplete PEM)");

    // The size limit counts bytes: exactly 1 MiB is read, one more byte is not.
    std::string big = p.file("leaf.pem");
    big.resize(max_decode_input, '\n');
    EXPECT_TRUE(decode_certificates(big));
    big.push_back('\n');
    EXPECT_EQ(decode_certificates(big).error(), "That is more than 1 MB");
}

// Base64 pasted with white space inside is read whatever the white space: each Unicode space and
// line break is passed over; the characters beside them in their blocks are not white space,
// and base64 holding one is not read.
TEST_F(CertDecodeTest, Base64IsReadAcrossEveryWhiteSpaceAndNothingElse) {
    const auto& p = *pki_;
    p.run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    const auto der = p.file("leaf.der");
    const auto b64 = base64_encode(der);
    const auto leaf_sha = describe_certificate(der, std::time(nullptr)).sha256;
    const auto with = [&](std::string_view between) {
        return b64.substr(0, 40) + std::string(between) + b64.substr(40);
    };
    for (std::string_view space : {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000", "\u200a",
                                   "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(space)));
        auto r = decode_certificates(with(space));
        ASSERT_TRUE(r) << r.error();
        ASSERT_TRUE(r->items.at(0).certificate);
        EXPECT_EQ(r->items.at(0).certificate->details.sha256, leaf_sha);
    }
    for (std::string_view other : {"\x08", "\x0e", "\u0084", "\u0086", "\u00a1", "\u1681", "\u200b", "\u2027", "\u202a",
                                   "\u202e", "\u2030", "\u205e", "\u2060", "\u3001"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(other)));
        auto r = decode_certificates(with(other));
        EXPECT_FALSE(r && !r->items.empty() && r->items.at(0).certificate);
    }
}

TEST_F(CertDecodeTest, ReadsPemBlocksPastBrokenOnesAndStopsAtAHundred) {
    const auto leaf = pki_->file("leaf.pem");
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> errors;  // per item: "" when decoded
    };
    auto broken_base64 = leaf;
    broken_base64.replace(broken_base64.find('\n') + 5, 3, "!!!");
    // The block with `line` put in after its first body line.
    const auto with_body_line = [](std::string pem, const std::string& line) {
        const auto second = pem.find('\n', pem.find('\n') + 1) + 1;
        return pem.insert(second, line + "\n");
    };
    const std::string not_utf8 = "A PEM block could not be read (IO error: stream did not contain valid UTF-8)";
    const std::vector<Case> cases{
        {"text around and between blocks", "intro\n" + leaf + "between\n" + leaf + "outro\n", {"", ""}},
        {"bad base64, then a good block",
         broken_base64 + leaf,
         {"A PEM block could not be read (base64 decode error)", ""}},
        {"no end line",
         leaf + "-----BEGIN CERTIFICATE-----\nAAAA\n",
         {"", "A PEM block could not be read (incomplete PEM)"}},
        {"header without its closing dashes",
         "-----BEGIN CERTIFICATE\n" + leaf,
         {"A PEM block could not be read (invalid header)", ""}},
        {"begin not at a line start", "x -----BEGIN CERTIFICATE-----\n" + leaf, {""}},
        // A body line that is not UTF-8 stops the block before its base64 is looked at; one
        // that is UTF-8 but no base64 fails as base64.
        {"a surrogate in a body line", with_body_line(leaf, "\xED\xA0\x80") + leaf, {not_utf8, ""}},
        {"an overlong form in a body line", with_body_line(leaf, "\xE0\x80\x80") + leaf, {not_utf8, ""}},
        {"a code point past U+10FFFF", with_body_line(leaf, "\xF4\x90\x80\x80") + leaf, {not_utf8, ""}},
        {"a stray continuation byte", with_body_line(leaf, "\x80") + leaf, {not_utf8, ""}},
        {"valid UTF-8 outside the alphabet",
         with_body_line(leaf, "\xC3\xA9") + leaf,
         {"A PEM block could not be read (base64 decode error)", ""}},
        {"CRLF line ends", std::regex_replace(leaf, std::regex("\n"), "\r\n"), {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode_certificates(c.input);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->items.size(), c.errors.size());
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(got->items[i].error.value_or(""), c.errors[i]);
            if (!c.errors[i].empty()) {
                EXPECT_EQ(got->items[i].kind, DecodedItemKind::other);
                EXPECT_EQ(got->items[i].label, "");
            }
        }
    }
    std::string many;
    for (int i = 0; i < 150; ++i) many += leaf;
    auto got = decode_certificates(many);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->items.size(), max_pem_blocks);
}

TEST_F(CertDecodeTest, WarnsOfExpiryWeakKeysWeakSignaturesAndChainOrder) {
    auto& p = *pki_;
    p.issued("expired", "inter", "/CN=expired.example", testing::kServerExt, "ec:P-256", -1);
    p.issued("soon", "inter", "/CN=soon.example", testing::kServerExt, "ec:P-256", 2);
    // "soon" is valid for exactly two days from the second it was made: read within that second it
    // still has two whole days left, so the reading below starts in a later one.
    const auto soon_made = std::time(nullptr);
    while (std::time(nullptr) <= soon_made) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.issued("weak", "inter", "/CN=weak.example", testing::kServerExt, "rsa:1024");
    p.issued("sha1", "root", "/CN=SHA1 Intermediate", testing::kCaExt, "ec:P-256", 90, "sha1");
    p.self_signed("oldroot", "/CN=Old Root", "rsa:2048", "-sha1 -addext basicConstraints=critical,CA:TRUE");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> expected;  // "level code message"
    };
    const std::vector<Case> cases{
        {"leaf, intermediate, root", {"leaf.pem", "inter.pem", "root.pem"}, {}},
        {"reversed",
         {"root.pem", "inter.pem", "leaf.pem"},
         {"info chainReversed The certificates are in reverse order. A server sends its own certificate first, then "
          "the "
          "one that issued it, and so on."}},
        {"intermediate missing",
         {"leaf.pem", "root.pem"},
         {"warning chainOrder 'Test Root' did not issue 'leaf.example', the certificate before it. A chain lists each "
          "certificate's issuer right after it (is one missing?)."}},
        {"expired", {"expired.pem"}, {"danger expired 'expired.example' expired on {expired}."}},
        {"expires tomorrow", {"soon.pem"}, {"warning expiresSoon 'soon.example' expires in 1 day ({soon})."}},
        {"weak key",
         {"weak.pem"},
         {"warning weakKey 'weak.example' uses a 1024-bit RSA key (use RSA 2048+ or ECDSA P-256+)."}},
        {"SHA-1 intermediate",
         {"sha1.pem", "root.pem"},
         {"warning weakSignature 'SHA1 Intermediate' is signed with SHA-1 with RSA, which is no longer secure."}},
        {"self-signed SHA-1 root", {"oldroot.pem"}, {}},
        {"warnings sorted by level",
         {"weak.pem", "expired.pem"},
         {"danger expired 'expired.example' expired on {expired}.",
          "warning weakKey 'weak.example' uses a 1024-bit RSA key (use RSA 2048+ or ECDSA P-256+).",
          "warning chainOrder 'expired.example' did not issue 'weak.example', the certificate before it. A chain lists "
          "each certificate's issuer right after it (is one missing?)."}},
    };
    const auto date_of = [&](const char* file) {
        return after_eq(one(p, fmt::format("openssl x509 -noout -enddate -dateopt iso_8601 -in {}", file)))
            .substr(0, 10);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input;
        for (const auto& f : c.files) input += p.file(f);
        auto got = decode_certificates(input);
        ASSERT_TRUE(got) << got.error();
        std::vector<std::string> seen;
        for (const auto& w : got->warnings)
            seen.push_back(
                fmt::format("{} {} {}", enum_names(WarningLevel{})[static_cast<int>(w.level)], w.code, w.message));
        std::vector<std::string> expected;
        for (auto e : c.expected) {
            e = std::regex_replace(e, std::regex("\\{expired\\}"), date_of("expired.pem"));
            e = std::regex_replace(e, std::regex("\\{soon\\}"), date_of("soon.pem"));
            expected.push_back(e);
        }
        EXPECT_EQ(seen, expected);
    }
    // Each side of the expiry warning's 30 days.
    for (const std::int64_t days : {29, 30}) {
        SCOPED_TRACE(days);
        std::vector<DecodedItem> items(1);
        auto& d = items[0].certificate.emplace().details;
        d.subject = "CN=edge";
        d.common_name = "edge";
        d.days_left = days;
        d.not_after = "2030-01-02T00:00:00Z";
        d.key_type = "EC";
        d.key_bits = 256;
        d.signature_algorithm = "ECDSA with SHA-256";
        std::vector<std::string> seen;
        for (const auto& w : check_certificates(items)) seen.push_back(w.code + " " + w.message);
        EXPECT_EQ(seen, days == 29 ? std::vector<std::string>{"expiresSoon 'edge' expires in 29 days (2030-01-02)."}
                                   : std::vector<std::string>{});
    }
}

TEST(CertificateInfoTest, BytesThatAreNoCertificateStillGetAFingerprint) {
    const auto info = describe_certificate("not a certificate", 0);
    ASSERT_TRUE(info.parse_error);
    EXPECT_TRUE(info.parse_error->starts_with("Could not parse the certificate: ")) << *info.parse_error;
    EXPECT_EQ(info.sha256.size(), 95u);
    EXPECT_EQ(info.subject, "");
    EXPECT_EQ(info.days_left, 0);
}

// The fingerprint covers every byte given, also those after the certificate.
TEST_F(CertDecodeTest, TheFingerprintCoversAllTheBytesGiven) {
    const auto& p = *pki_;
    p.run("openssl x509 -in leaf.pem -outform DER -out leaf.der");
    const auto der = p.file("leaf.der");
    const auto alone = describe_certificate(der, 0);
    const auto padded = describe_certificate(der + "extra", 0);
    EXPECT_FALSE(padded.parse_error);
    EXPECT_EQ(padded.subject, alone.subject);
    EXPECT_NE(padded.sha256, alone.sha256);
    unsigned char md[32];
    const std::string whole = der + "extra";
    SHA256(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), md);
    std::string expected;
    for (const auto b : md) expected += fmt::format("{}{:02X}", expected.empty() ? "" : ":", b);
    EXPECT_EQ(padded.sha256, expected);
}

// A key that does not decode is known by its algorithm's OID; an EC key is read from its point.
TEST(CertificateInfoTest, KeysThatDoNotDecode) {
    const auto spki = [](std::string algorithm, std::string key) {
        std::string bits = "\x03" + std::string(1, static_cast<char>(key.size() + 1)) + std::string(1, '\0') + key;
        std::string alg = "\x30" + std::string(1, static_cast<char>(algorithm.size())) + algorithm;
        std::string body = alg + bits;
        return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
    };
    const std::string rsa_oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);
    auto rsa = describe_public_key_der(spki(rsa_oid, std::string("\x01\x02\x03", 3)));
    ASSERT_TRUE(rsa);
    EXPECT_EQ(rsa->key_type, "1.2.840.113549.1.1.1");
    EXPECT_EQ(rsa->key_bits, std::nullopt);
    EXPECT_EQ(rsa->key_curve, std::nullopt);
    // id-ecPublicKey on P-256 with a point that is not on the curve.
    const std::string ec_oid("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 19);
    auto ec = describe_public_key_der(spki(ec_oid, std::string("\x04\x01\x02", 3)));
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->key_type, "EC");
    EXPECT_EQ(ec->key_curve, "P-256");
    EXPECT_EQ(ec->key_bits, 256u);
}

// A private key that does not decode is named from the OIDs in its first bytes: its algorithm,
// and for EC its curve.
TEST(CertificateInfoTest, PrivateKeysThatDoNotDecodeAreNamedFromTheirFirstBytes) {
    // A SEQUENCE that claims more bytes than follow, then a version and the OIDs.
    const auto truncated = [](std::string oids) { return std::string("\x30\x82\x01\x00\x02\x01\x00", 7) + oids; };
    const auto oid = [](std::string body) { return "\x06" + std::string(1, static_cast<char>(body.size())) + body; };
    const std::string ec_public_key("\x2a\x86\x48\xce\x3d\x02\x01", 7);
    struct Case {
        const char* label;
        std::string der;
        std::string type;
        std::optional<std::string> curve;
    };
    const Case cases[] = {
        {"EC PRIVATE KEY", truncated(oid(std::string("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8))), "EC", "P-256"},
        {"EC PRIVATE KEY", truncated(oid(std::string("\x2b\x81\x04\x00\x22", 5))), "EC", "P-384"},
        {"EC PRIVATE KEY", truncated(oid(std::string("\x2b\x81\x04\x00\x23", 5))), "EC", "P-521"},
        {"EC PRIVATE KEY", truncated(oid(std::string("\x2b\x81\x04\x00\x0a", 5))), "EC", "secp256k1"},
        // brainpoolP256r1: an EC key whose curve has no name here.
        {"EC PRIVATE KEY", truncated(oid("\x2b\x24\x03\x03\x02\x08\x01\x01\x07")), "EC", std::nullopt},
        {"PRIVATE KEY", truncated(oid(ec_public_key) + oid(std::string("\x2b\x81\x04\x00\x22", 5))), "EC", "P-384"},
        {"PRIVATE KEY", truncated(oid(std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9))), "RSA", std::nullopt},
        {"PRIVATE KEY", truncated(oid("\x2b\x65\x70")), "Ed25519", std::nullopt},
        {"PRIVATE KEY", truncated(oid("\x2b\x65\x71")), "Ed448", std::nullopt},
        {"RSA PRIVATE KEY", truncated(""), "RSA", std::nullopt},
        {"PRIVATE KEY", truncated(""), "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + (" " + c.type) + " " + c.curve.value_or("-"));
        const auto item = decode_pem_block(c.label, c.der, 1'700'000'000);
        EXPECT_EQ(item.kind, DecodedItemKind::private_key);
        ASSERT_TRUE(item.key);
        EXPECT_TRUE(item.key->is_private);
        EXPECT_EQ(item.key->key_type, c.type);
        EXPECT_EQ(item.key->key_curve, c.curve);
        EXPECT_EQ(item.key->key_bits, std::nullopt);
        EXPECT_EQ(item.note, "This kind of key can't be read here, so its size and certificate can't be checked.");
    }
}

// A key is weak below 256 bits for EC and below 2048 bits for RSA and DSA; the size of any other
// type of key, or an unknown size, says nothing.
TEST(CertificateInfoTest, KeysAreWeakBelowTheSizeOfTheirType) {
    const struct {
        std::string_view type;
        std::optional<std::uint32_t> bits;
        std::optional<std::string> text;
    } cases[] = {
        {"EC", 255, "a 255-bit EC key"}, {"EC", 256, std::nullopt},           {"RSA", 2047, "a 2047-bit RSA key"},
        {"RSA", 2048, std::nullopt},     {"DSA", 2047, "a 2047-bit DSA key"}, {"DSA", 2048, std::nullopt},
        {"Ed25519", 253, std::nullopt},  {"RSA", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.type, c.bits.value_or(0)));
        EXPECT_EQ(weak_key_text(c.type, c.bits), c.text);
    }
}

TEST(CertificateInfoTest, SignatureAlgorithmsByName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"1.2.840.113549.1.1.4", "MD5 with RSA"},
        {"1.2.840.113549.1.1.5", "SHA-1 with RSA"},
        {"1.2.840.113549.1.1.10", "RSA-PSS"},
        {"1.2.840.113549.1.1.11", "SHA-256 with RSA"},
        {"1.2.840.113549.1.1.12", "SHA-384 with RSA"},
        {"1.2.840.113549.1.1.13", "SHA-512 with RSA"},
        {"1.2.840.10045.4.1", "ECDSA with SHA-1"},
        {"1.2.840.10045.4.3.2", "ECDSA with SHA-256"},
        {"1.2.840.10045.4.3.3", "ECDSA with SHA-384"},
        {"1.2.840.10045.4.3.4", "ECDSA with SHA-512"},
        {"1.3.101.112", "Ed25519"},
        {"1.3.101.113", "Ed448"},
        {"1.2.3.4", "1.2.3.4"},  // an unknown one is shown as it is
    };
    for (const auto& [oid, name] : cases) EXPECT_EQ(signature_algorithm_name(oid), name) << oid;
}

// Standard base64: one or two "=" at the end only, no bits set below the last byte, and each end of
// each range of the alphabet.
TEST(CertificateInfoTest, Base64PaddingAndAlphabet) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"AZaz09+/", std::string("\x01\x96\xb3\xd3\xdf\xbf", 6)},
        {"", ""},
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ=A", std::nullopt},
        {"QR==", std::nullopt},
        {"QUJ=", std::nullopt},
        {"QUJD====", std::nullopt},
        {"QU-D", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << text;
}

TEST(CertificateInfoTest, CountsWholeDaysDownward) {
    struct Case {
        std::int64_t seconds_left;
        std::int64_t days;
    };
    for (const auto& c : {Case{36 * 3600, 1}, Case{86400, 1}, Case{86399, 0}, Case{0, 0}, Case{-1, -1},
                          Case{-86400, -1}, Case{-86401, -2}}) {
        SCOPED_TRACE(c.seconds_left);
        EXPECT_EQ(days_until(1'000'000, 1'000'000 + c.seconds_left), c.days);
    }
}

}  // namespace
}  // namespace tavrel::engine::tls_inspect
