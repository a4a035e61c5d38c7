#pragma once
// A self-signed P-256 certificate for "localhost", valid two days, made by `openssl req` for the
// benchmarks' local servers.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tavrel::bench {

// False (with a word on stderr) when openssl could not make it.
inline bool make_self_signed(const std::filesystem::path& cert, const std::filesystem::path& key) {
    const auto cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out {} -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -days 2 >/dev/null 2>&1",
        key.string(), cert.string());
    if (std::system(cmd.c_str()) == 0) return true;
    std::fprintf(stderr, "openssl is needed to make the certificate\n");
    return false;
}

}  // namespace tavrel::bench
