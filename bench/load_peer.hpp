#pragma once
// What the load generator's benchmarks share: nginx on 127.0.0.1 answering "hello" on every path
// over kept-alive connections (and, when asked, over HTTP/2 with TLS and a self-signed
// certificate), a plan of one fixed GET of its page, and the output of a reference program (the
// gRPC benchmark's too).
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/output_of.hpp"
#include "bench/self_signed.hpp"
#include "load/run/plan.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::bench {

struct LocalPage {
    testsupport::TempDir dir;
    std::uint16_t port = testsupport::free_port();
    testsupport::Child nginx;
    std::uint16_t tls_port = 0;  // 0: no HTTP/2 listener
    std::string url = fmt::format("http://127.0.0.1:{}/", port);
    std::string tls_url;

    explicit LocalPage(int worker_connections = 4096, bool with_tls = false) : dir("tavrel-load-bench") {
        std::string tls_server;
        const auto cert = dir.path / "c.pem", key = dir.path / "c.key";
        if (with_tls && make_self_signed(cert, key)) {
            tls_port = testsupport::free_port();
            tls_url = fmt::format("https://127.0.0.1:{}/", tls_port);
            tls_server = fmt::format(
                "  server {{ listen 127.0.0.1:{} ssl http2; ssl_certificate {}; ssl_certificate_key {}; "
                "keepalive_requests 1000000; location / {{ return 200 'hello'; }} }}\n",
                tls_port, cert.string(), key.string());
        }
        testsupport::write_nginx_conf(dir.path,
                                      fmt::format("  server {{ listen 127.0.0.1:{}; keepalive_requests 1000000; "
                                                  "location / {{ return 200 'hello'; }} }}\n{}",
                                                  port, tls_server),
                                      worker_connections);
        nginx = testsupport::start_nginx(dir.path, testsupport::find_program("nginx"));
        testsupport::wait_for_port(port);
        if (tls_port) testsupport::wait_for_port(tls_port);
    }
    // nginx's one process (no master), from its pid file; 0 when unknown.
    pid_t pid() const {
        std::ifstream in(dir.path / "nginx.pid");
        pid_t p = 0;
        in >> p;
        return p;
    }
};

// One fixed GET of `url` under `model` over `stages`.
inline load::run::LoadPlan page_plan(const std::string& url, workspace::LoadModel model,
                                     std::vector<workspace::LoadStage> stages) {
    load::run::LoadPlan plan;
    load::run::PreparedTarget t;
    t.name = t.request = "page";
    auto r = std::make_shared<engine::pool::TargetRequest>();
    r->method = "GET";
    r->url = url;
    t.fixed = r;
    plan.targets.push_back(t);
    plan.settings.model = model;
    plan.settings.stages = std::move(stages);
    return plan;
}

}  // namespace tavrel::bench
