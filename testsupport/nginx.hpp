#pragma once
// nginx as a test or benchmark peer: one worker without a master process, in the foreground,
// with its pid file, error log and temporary folders inside its own folder and no access log.
#include <filesystem>
#include <string_view>

#include "testsupport/child.hpp"

namespace tavrel::testsupport {

// Writes `dir`/nginx.conf: the settings above, then `http_block` inside `http { }` (servers,
// types, gzip...). Braces in `http_block` are nginx's own; nothing in it is formatted.
void write_nginx_conf(const std::filesystem::path& dir, std::string_view http_block, int worker_connections = 64);

// Starts the nginx at `program` on `dir`/nginx.conf, its output in `dir`/nginx.out. The caller
// waits for its ports (wait_for_port).
Child start_nginx(const std::filesystem::path& dir, const std::string& program = "/usr/sbin/nginx");

// A self-signed P-256 certificate for 127.0.0.1 (`cert`) and its key (`key`), made by the openssl
// at `openssl`, for an HTTPS peer on the loopback; false when openssl fails.
bool make_loopback_certificate(const std::string& openssl, const std::filesystem::path& key,
                               const std::filesystem::path& cert);

}  // namespace tavrel::testsupport
