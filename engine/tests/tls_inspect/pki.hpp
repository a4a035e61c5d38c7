#pragma once
// Certificates, requests and keys made by the openssl program in a temporary folder, and the
// program's own readings of them, for the certificate and TLS inspection tests.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::tls_inspect::testing {

// Runs a shell command in `dir`; its standard output (standard error joins it when `merge`).
inline std::string sh(const std::filesystem::path& dir, const std::string& command, bool merge = true) {
    const auto full = fmt::format("cd '{}' && {}{}", dir.string(), command, merge ? " 2>&1" : " 2>/dev/null");
    return testsupport::run_shell(full).out;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of keys and certificates; each helper writes NAME.key / NAME.pem.
struct Pki {
    testsupport::TempDir dir{"tavrel-pki"};

    std::string run(const std::string& command) const { return sh(dir.path, command); }
    std::filesystem::path at(const std::string& name) const { return dir.path / name; }
    std::string file(const std::string& name) const { return read_file(at(name)); }

    // A self-signed CA (or any self-signed certificate with `extra` -addext options).
    void self_signed(const std::string& name, const std::string& subject, const std::string& key = "ec:P-256",
                     const std::string& extra = "-addext basicConstraints=critical,CA:TRUE", int days = 90) const {
        run(fmt::format("openssl req -x509 {} -nodes -keyout {}.key -out {}.pem -subj '{}' -days {} {}", key_opt(key),
                        name, name, subject, days, extra));
    }
    // A self-signed certificate that expired a day ago (req refuses negative days; x509 takes them),
    // with the extension file's body `ext`.
    void self_signed_expired(const std::string& name, const std::string& subject, const std::string& ext) const {
        std::ofstream(at(name + ".ext")) << ext;
        run(fmt::format("openssl req -new {} -nodes -keyout {}.key -out {}.csr -subj '{}'", key_opt("ec:P-256"), name,
                        name, subject));
        run(fmt::format("openssl x509 -req -in {0}.csr -signkey {0}.key -days -1 -extfile {0}.ext -out {0}.pem", name));
    }
    // A certificate for `name` signed by `issuer`; `ext` is the extension file's body.
    void issued(const std::string& name, const std::string& issuer, const std::string& subject, const std::string& ext,
                const std::string& key = "ec:P-256", int days = 90, const std::string& digest = "sha256") const {
        std::ofstream(at(name + ".ext")) << ext;
        run(fmt::format("openssl req -new {} -nodes -keyout {}.key -out {}.csr -subj '{}'", key_opt(key), name, name,
                        subject));
        run(fmt::format(
            "openssl x509 -req -in {0}.csr -CA {1}.pem -CAkey {1}.key -CAcreateserial -out {0}.pem -days {2} "
            "-extfile {0}.ext -{3}",
            name, issuer, days, digest));
    }
    static std::string key_opt(const std::string& key) {
        if (key.starts_with("ec:")) return "-newkey ec -pkeyopt ec_paramgen_curve:" + key.substr(3);
        if (key.starts_with("rsa:")) return "-newkey " + key;
        return "-newkey " + key;  // ed25519, ed448
    }
};

inline constexpr const char* kServerExt =
    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth,clientAuth\n"
    "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
inline constexpr const char* kCaExt = "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n";

}  // namespace tavrel::engine::tls_inspect::testing
