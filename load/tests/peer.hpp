#pragma once
// The load tests' peers: nginx on 127.0.0.1 (HTTP/1.1, h2c, or HTTP/2 over TLS with a certificate
// made at run time) with an access log of "status uri token authorization" per request (echo
// module for the delayed location; an OAuth 2.0 token endpoint at /token), and a workspace in a
// temporary folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::load::testing {

namespace fs = std::filesystem;

struct NginxPeer {
    bool tls = false;
    fs::path dir;
    std::uint16_t port = 0;
    testsupport::Child child;

    // How the peer listens: HTTP/1.1; HTTP/2 with prior knowledge only (h2c); or TLS with a
    // certificate made for the run, offering h2 and http/1.1 by ALPN. With HTTP/2 the protocol of
    // each request ends its log line.
    enum class Wire { http1, h2c, h2_tls };

    explicit NginxPeer(bool h2c = false) : NginxPeer(h2c ? Wire::h2c : Wire::http1) {}
    explicit NginxPeer(Wire wire) : tls(wire == Wire::h2_tls) {
        dir = testsupport::make_temp_dir("tavrel-load-nginx");
        port = testsupport::free_port();
        const auto d = dir.string();
        const bool h2 = wire != Wire::http1;
        if (tls) {
            const auto made = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                           "-keyout '" +
                                           d + "/key.pem' -out '" + d +
                                           "/cert.pem' -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 "
                                           "-days 2 2>/dev/null")
                                              .c_str());
            if (made != 0) throw std::runtime_error("openssl could not make the peer's certificate");
        }
        std::ofstream(dir / "nginx.conf")
            << "worker_processes 1;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d
            << "/error.log;\n"
            << "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
            << "events { worker_connections 1024; }\nhttp {\n"
            << "  client_body_temp_path " << d << "/t1; proxy_temp_path " << d << "/t2; fastcgi_temp_path " << d
            << "/t3; uwsgi_temp_path " << d << "/t4; scgi_temp_path " << d << "/t5;\n"
            << "  log_format counted '$status $uri $http_x_token [$http_authorization]"
            << (h2 ? " $server_protocol" : "") << "';\n"
            << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << (h2 ? " http2" : "") << ";\n"
            << (tls ? "    ssl_certificate " + d + "/cert.pem;\n    ssl_certificate_key " + d + "/key.pem;\n"
                    : std::string())
            << "    access_log " << d << "/access.log counted;\n"
            << R"(    location = /ok { add_header Server-Timing "db;dur=2, app;dur=3"; default_type application/json; return 200 '{"token":"abc123"}'; }
    location = /fail { return 503; }
    location = /token { default_type application/json; return 200 '{"access_token":"tok-1","token_type":"Bearer","expires_in":3600}'; }
    location = /slow { echo_sleep 3; echo done; }
    location / { return 204; }
  }
}
)";
        child = testsupport::start_nginx(dir, testsupport::find_program("nginx"));
        testsupport::wait_for_port(port);
    }
    ~NginxPeer() {
        child.stop();
        fs::remove_all(dir);
    }
    std::string base() const { return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port); }

    // The access log's lines so far, and their count per status.
    std::vector<std::string> lines() const {
        std::ifstream in(dir / "access.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::map<std::uint16_t, std::uint64_t> statuses() const {
        std::map<std::uint16_t, std::uint64_t> out;
        for (const auto& l : lines()) ++out[static_cast<std::uint16_t>(std::stoi(l.substr(0, 3)))];
        return out;
    }
};

struct TestWorkspace {
    fs::path root;
    explicit TestWorkspace(const std::string& base) {
        root = testsupport::make_temp_dir("tavrel-load-ws");
        write("tavrel.yaml", "version: 1\nid: lt\nname: Load\nvariables:\n- key: base\n  value: " + base + "\n");
    }
    ~TestWorkspace() { fs::remove_all(root); }
    void write(const std::string& rel, const std::string& text) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    void request(const std::string& file, const std::string& name, const std::string& url,
                 const std::string& extra = "") const {
        write("requests/" + file, "name: " + name + "\nmethod: GET\nurl: '" + url + "'\n" + extra);
    }
};

}  // namespace tavrel::load::testing
