#pragma once
// The load tests' peers: nginx on 127.0.0.1 with an access log of "status uri token" per request
// (echo module for the delayed location), and a workspace in a temporary folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::load::testing {

namespace fs = std::filesystem;

struct NginxPeer {
    fs::path dir;
    std::uint16_t port = 0;
    testsupport::Child child;

    // `h2c`: HTTP/2 with prior knowledge only, and the protocol of each request in its log line.
    explicit NginxPeer(bool h2c = false) {
        dir = testsupport::make_temp_dir("tavrel-load-nginx");
        port = testsupport::free_port();
        const auto d = dir.string();
        std::ofstream(dir / "nginx.conf") << "worker_processes 1;\nmaster_process off;\npid " << d
                                          << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
                                          << "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
                                          << "events { worker_connections 1024; }\nhttp {\n"
                                          << "  client_body_temp_path " << d << "/t1; proxy_temp_path " << d
                                          << "/t2; fastcgi_temp_path " << d << "/t3; uwsgi_temp_path " << d
                                          << "/t4; scgi_temp_path " << d << "/t5;\n"
                                          << "  log_format counted '$status $uri $http_x_token"
                                          << (h2c ? " $server_protocol" : "") << "';\n"
                                          << "  server {\n    listen 127.0.0.1:" << port << (h2c ? " http2" : "")
                                          << ";\n"
                                          << "    access_log " << d << "/access.log counted;\n"
                                          << R"(    location = /ok { add_header Server-Timing "db;dur=2, app;dur=3"; default_type application/json; return 200 '{"token":"abc123"}'; }
    location = /fail { return 503; }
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
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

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
