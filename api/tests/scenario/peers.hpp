#pragma once
// The real peers of the scenario tests, started on 127.0.0.1 for a test suite: nginx (with the
// echo module for slow answers) serving JSON, cookies, redirects, 503s and a slow page, and
// json-server (npm, installed in api/tests/scenario/peers by scripts/bootstrap) as a stateful
// REST API. A test that needs json-server skips when it is not installed.
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/tcp_table.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::testing {

struct ScenarioPeers {
    std::filesystem::path dir = testsupport::make_temp_dir("tavrel-scenario-peers");
    std::uint16_t nginx_port = testsupport::free_port();
    std::uint16_t rest_port = 0;
    testsupport::Child nginx, rest;

    ScenarioPeers() {
        testsupport::write_nginx_conf(dir,
                                      fmt::format(R"(
  log_format seq '$request_method $request_uri $status';
  server {{
    listen 127.0.0.1:{0};
    access_log {1}/access.log seq;
    keepalive_requests 100000;
    default_type application/json;
    location = /json {{ return 200 '{{"items":[{{"id":1,"tags":["a"]}},{{"id":2}}],"token":"tok-9f8e7d","n":3}}'; }}
    location = /cookie {{ add_header Set-Cookie "sid=s-123; Path=/; HttpOnly"; return 200 '{{"ok":true}}'; }}
    location = /redirect {{ return 302 /json; }}
    location = /busy {{ return 503 '{{"busy":true}}'; }}
    # The marker subrequest is logged at once, under the slow request's own URI ("GET /slow 200"), so a
    # test sees that the slow request has arrived.
    log_subrequest on;
    location = /slow {{ echo_location /slow-begun; echo_sleep 30; echo late; }}
    location = /slow-begun {{ echo begun; }}
    location = /delay {{ echo_sleep 0.1; echo ok; }}
    location /echo {{ return 200 '{{"uri":"$request_uri","user":"$http_x_user"}}'; }}
  }})",
                                                  nginx_port, dir.string()),
                                      512);
        const auto d = dir.string();
        nginx = testsupport::Child({testsupport::find_program("nginx"), "-c", d + "/nginx.conf", "-e", d + "/error.log",
                                    "-g", "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so; daemon off;"},
                                   dir / "nginx.out");
        testsupport::wait_for_port(nginx_port);
        const auto bin = rest_bin();
        if (std::filesystem::exists(bin) && !testsupport::find_program("node").empty()) {
            rest_port = testsupport::free_port();
            std::ofstream(dir / "db.json") << R"({"posts": [], "comments": []})";
            rest = testsupport::Child({testsupport::find_program("node"), bin.string(), "--host", "127.0.0.1", "--port",
                                       std::to_string(rest_port), (dir / "db.json").string()},
                                      dir / "rest.out");
            if (!testsupport::wait_for_port(rest_port, std::chrono::seconds(20))) rest_port = 0;
        }
    }
    ~ScenarioPeers() {
        nginx.stop();
        rest.stop();
        std::filesystem::remove_all(dir);
    }

    static std::filesystem::path rest_bin() {
        return std::filesystem::path(__FILE__).parent_path() / "peers" / "node_modules" / "json-server" / "lib" /
               "cli" / "bin.js";
    }
    // The requests nginx answered so far, one "METHOD URI STATUS" line each, in order.
    std::vector<std::string> access_lines() const {
        std::vector<std::string> out;
        std::ifstream in(dir / "access.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Connections to nginx that are open now (a request in flight holds one; so does an idle
    // kept-alive one).
    std::size_t nginx_connections() const { return core::tests::established_on(nginx_port); }
    std::string nginx_base() const { return fmt::format("http://127.0.0.1:{}", nginx_port); }
    std::string rest_base() const { return fmt::format("http://127.0.0.1:{}", rest_port); }
};

// The requests and scenarios the tests run, written into a workspace at `root`.
inline void write_file(const std::filesystem::path& root, const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
}

inline void write_scenario_workspace(const std::filesystem::path& root, const ScenarioPeers& peers) {
    write_file(
        root, "tavrel.yaml",
        fmt::format("version: 1\nid: scn\nname: Flows\nvariables:\n- key: web\n  value: {}\n- key: api\n  value: {}\n"
                    "- key: token\n  value: sk-live-0042\n  secret: true\n",
                    peers.nginx_base(), peers.rest_base()));
    const auto req = [&](const std::string& file, const std::string& name, const std::string& method,
                         const std::string& url, const std::string& body = "") {
        std::string text = fmt::format("name: {}\nmethod: {}\nurl: '{}'\n", name, method, url);
        if (!body.empty()) text += "body:\n  type: json\n  text: '" + body + "'\n";
        write_file(root, "requests/" + file + ".yaml", text);
    };
    req("posts/create", "Create post", "POST", "{{api}}/posts", R"({"title": "{{title}}"})");
    req("posts/read", "Read post", "GET", "{{api}}/posts/{{id}}");
    req("posts/update", "Update post", "PATCH", "{{api}}/posts/{{id}}", R"({"title": "{{title}}"})");
    req("posts/list", "List posts", "GET", "{{api}}/posts");
    req("posts/delete", "Delete post", "DELETE", "{{api}}/posts/{{id}}");
    req("web/json", "Items", "GET", "{{web}}/json");
    req("web/cookie", "Cookie", "GET", "{{web}}/cookie");
    req("web/redirect", "Redirect", "GET", "{{web}}/redirect");
    req("web/busy", "Busy", "GET", "{{web}}/busy");
    req("web/slow", "Slow", "GET", "{{web}}/slow");
    req("web/echo", "Echo", "GET", "{{web}}/echo?q={{q}}");
}

}  // namespace tavrel::testing
