#include "testsupport/nginx.hpp"

#include <fmt/format.h>

#include <fstream>

namespace tavrel::testsupport {

void write_nginx_conf(const std::filesystem::path& dir, std::string_view http_block, int worker_connections) {
    std::ofstream(dir / "nginx.conf") << fmt::format(R"(worker_processes 1;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections {1}; }}
http {{
  access_log off;
  client_body_temp_path {0}/t1; proxy_temp_path {0}/t2; fastcgi_temp_path {0}/t3;
  uwsgi_temp_path {0}/t4; scgi_temp_path {0}/t5;
{2}
}}
)",
                                                     dir.string(), worker_connections, http_block);
}

Child start_nginx(const std::filesystem::path& dir, const std::string& program) {
    const auto d = dir.string();
    return Child({program, "-c", d + "/nginx.conf", "-e", d + "/error.log", "-g", "daemon off;"}, dir / "nginx.out");
}

bool make_loopback_certificate(const std::string& openssl, const std::filesystem::path& key,
                               const std::filesystem::path& cert) {
    return run_shell(fmt::format("'{}' req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '{}' -out "
                                 "'{}' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>&1",
                                 openssl, key.string(), cert.string()))
               .status == 0;
}

}  // namespace tavrel::testsupport
