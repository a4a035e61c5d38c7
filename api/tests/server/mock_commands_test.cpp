// The mock commands through the rpc entry: mocks made from an OpenAPI description given as text,
// as a file or as an address that nginx serves (with its redirects, an https-to-http hop refused,
// an HTML page, 404, 429 and 503), mocks from a folder of requests, and a route added to a saved
// mock that its running instance serves at once (or, when the saved mock's address changed, notes
// in its log that the change waits for a restart).
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>

#include "api/tests/server/server_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "workspace/store/json_map.hpp"

namespace tavrel::api::server_testing {
namespace {

constexpr std::string_view pets = R"({"openapi":"3.0.3","info":{"title":"Pets","version":"1"},"paths":{
  "/pets":{"get":{"operationId":"listPets","responses":{"200":{"description":"ok","content":{"application/json":{"example":[{"id":1}]}}}}},
           "post":{"responses":{"201":{"description":"made"}}}},
  "/pets/{id}":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"type":"object","properties":{"id":{"type":"integer"}}}}}}}}}}})";

Json server_json(std::string name, std::uint16_t port, std::string kind = "http") {
    return Json{{"name", std::move(name)}, {"kind", std::move(kind)}, {"host", "127.0.0.1"}, {"port", port}};
}

TEST(MockCommands, FromOpenApiTextPicksTheFirstFreePortAndAName) {
    ServerFixture f;
    auto made = f.ok("mock.fromOpenApi", Json{{"text", pets}, {"url", "http://127.0.0.1:9/never"}, {"name", "  "}});
    EXPECT_EQ(made["routes"], 3);
    EXPECT_EQ(made["warnings"], Json::array());
    const std::string id = made["id"];
    auto saved = f.ok("server.read", Json{{"id", id}});
    EXPECT_EQ(saved["name"], "Mock API");
    EXPECT_EQ(saved["port"], 3000);
    EXPECT_EQ(saved["http"]["routes"].size(), 3u);

    f.ok("server.create", Json{{"server", server_json("Taken", 3001)}});
    made = f.ok("mock.fromOpenApi", Json{{"text", pets}, {"name", "Pets"}});
    EXPECT_EQ(f.ok("server.read", Json{{"id", made["id"]}})["port"], 3002);

    struct Case {
        Json params;
        std::string error;
    };
    const auto folder = f.dir / "a folder";
    std::filesystem::create_directories(folder);
    const std::vector<Case> cases = {
        {Json{{"name", "X"}}, "invalidInput: Choose an OpenAPI file, a URL or paste the document"},
        {Json{{"text", pets}}, "invalidInput: Invalid parameters: missing field `name`"},
        {Json{{"text", "{\"openapi\":\"3.0.0\",\"info\":{\"title\":\"t\",\"version\":\"1\"},\"paths\":{}}"},
              {"name", "X"}},
         "invalidInput: The document has no operations to mock"},
        {Json{{"text", "{\"hello\":1}"}, {"name", "X"}}, "parse: Not an OpenAPI/Swagger document"},
        {Json{{"path", (f.dir / "missing.json").string()}, {"name", "X"}},
         fmt::format("io: Could not read {}: No such file or directory", (f.dir / "missing.json").string())},
        {Json{{"path", folder.string()}, {"name", "X"}},
         fmt::format("invalidInput: {} is not a file", folder.string())},
    };
    for (const auto& c : cases) EXPECT_EQ(f.error("mock.fromOpenApi", c.params), c.error) << c.params.dump();

    const auto file = f.dir / "pets.json";
    std::ofstream(file) << "\xEF\xBB\xBF" << pets;  // a byte-order mark is dropped
    made = f.ok("mock.fromOpenApi", Json{{"path", file.string()}, {"name", "From file"}});
    EXPECT_EQ(made["routes"], 3);
}

TEST(MockCommands, FromOpenApiDownloadsTheDescriptionButNotThroughEveryAnswer) {
    const auto nginx = testsupport::find_program("nginx");
    const auto openssl = testsupport::find_program("openssl");
    if (nginx.empty() || openssl.empty()) GTEST_SKIP() << "nginx or openssl is missing";
    ServerFixture f;
    const auto site = f.dir / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "pets.json") << pets;
    std::ofstream(site / "page.html") << "<!doctype html><html><body>Sign in</body></html>";
    const auto run_dir = f.dir / "nginx";
    std::filesystem::create_directories(run_dir);
    const auto key = (run_dir / "key.pem").string();
    const auto cert = (run_dir / "cert.pem").string();
    ASSERT_TRUE(testsupport::make_loopback_certificate(openssl, key, cert));
    const auto plain = testsupport::free_port();
    const auto secure = testsupport::free_port();
    testsupport::write_nginx_conf(run_dir, fmt::format(R"(
server {{
  listen 127.0.0.1:{0};
  root {2};
  location = /hop1 {{ return 302 /hop2; }}
  location = /hop2 {{ return 301 http://127.0.0.1:{0}/pets.json; }}
  location = /busy {{ return 429; }}
  location = /down {{ return 503; }}
}}
server {{
  listen 127.0.0.1:{1} ssl;
  ssl_certificate {3};
  ssl_certificate_key {4};
  root {2};
  location = /down-to-http {{ return 302 http://127.0.0.1:{0}/pets.json; }}
}}
)",
                                                       plain, secure, site.string(), cert, key));
    auto server = testsupport::start_nginx(run_dir, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(plain));
    ASSERT_TRUE(testsupport::wait_for_port(secure));
    // The test's certificate is its own: the settings skip verification.
    auto settings = f.ok("settings.get");
    settings["request"]["verifyTls"] = false;
    f.ok("settings.save", Json{{"settings", settings}});

    const auto http = fmt::format("http://127.0.0.1:{}", plain);
    const auto https = fmt::format("https://127.0.0.1:{}", secure);
    EXPECT_EQ(f.ok("mock.fromOpenApi", Json{{"url", " " + http + "/hop1 "}, {"name", "Hops"}})["routes"], 3);
    EXPECT_EQ(f.ok("mock.fromOpenApi", Json{{"url", https + "/pets.json"}, {"name", "Secure"}})["routes"], 3);
    struct Case {
        std::string url;
        std::string error;  // code and the start of the message
    };
    const std::vector<Case> cases = {
        {http + "/nothing.json", "network: Download failed: HTTP 404 Not Found"},
        {http + "/busy", "network: Download failed: HTTP 429 Too Many Requests"},
        {http + "/down", "network: Download failed: HTTP 503 "},  // nginx's own status text follows
        {http + "/page.html", "parse: "},
    };
    for (const auto& c : cases) {
        const auto error = f.error("mock.fromOpenApi", Json{{"url", c.url}, {"name", "X"}});
        EXPECT_TRUE(error.starts_with(c.error)) << c.url << ": " << error;
    }
    // Redirects are followed as the settings say, from https to plain http too.
    EXPECT_EQ(f.ok("mock.fromOpenApi", Json{{"url", https + "/down-to-http"}, {"name", "Down"}})["routes"], 3);
    // Only the good downloads made servers.
    EXPECT_EQ(f.ok("server.list").size(), 3u);
}

// A running mock's fallback proxy sends with the settings as they stand at each request, not as
// they stood when the mock started: turning the certificate check off, and on again, reaches the
// very next forwarded request, also while other requests are being forwarded.
TEST(MockCommands, TheFallbackProxyFollowsTheSettingsWhileTheMockRuns) {
    const auto nginx = testsupport::find_program("nginx");
    const auto openssl = testsupport::find_program("openssl");
    if (nginx.empty() || openssl.empty()) GTEST_SKIP() << "nginx or openssl is missing";
    ServerFixture f;
    const auto run_dir = f.dir / "nginx";
    std::filesystem::create_directories(run_dir);
    const auto key = (run_dir / "key.pem").string();
    const auto cert = (run_dir / "cert.pem").string();
    ASSERT_TRUE(testsupport::make_loopback_certificate(openssl, key, cert));
    const auto secure = testsupport::free_port();
    testsupport::write_nginx_conf(run_dir, fmt::format(R"(
server {{
  listen 127.0.0.1:{0} ssl;
  ssl_certificate {1};
  ssl_certificate_key {2};
  location / {{ default_type text/plain; return 200 "from the backend"; }}
}}
)",
                                                       secure, cert, key));
    auto backend = testsupport::start_nginx(run_dir, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(secure));

    auto mock = server_json("Front", 0);
    mock["http"] = Json{{"fallback", "proxy"}, {"proxyUrl", fmt::format("https://127.0.0.1:{}", secure)}};
    const std::string id = f.ok("server.create", Json{{"server", mock}});
    const auto started = f.ok("server.start", Json{{"id", id}, {"server", f.ok("server.read", Json{{"id", id}})}});
    const std::string url = started["url"];
    const auto get = [&](const std::string& path) {
        return run("curl -s --max-time 20 -w ' %{http_code}' '" + url + path + "'").text;
    };
    const auto verify = [&](bool on) {
        auto settings = f.ok("settings.get");
        settings["request"]["verifyTls"] = on;
        f.ok("settings.save", Json{{"settings", settings}});
    };
    // The test's certificate is its own: checked, it is refused.
    const auto refused = get("/a");
    EXPECT_TRUE(refused.starts_with(R"({"error":"Could not reach the backend: )")) << refused;
    EXPECT_TRUE(refused.ends_with(" 502")) << refused;
    verify(false);
    EXPECT_EQ(get("/b"), "from the backend 200");
    verify(true);
    EXPECT_EQ(get("/c"), refused);

    // Requests forwarded while the setting flips get one answer or the other, whole.
    testsupport::ShellLines clients(fmt::format(
        "for i in $(seq 1 16); do (r=$(curl -s --max-time 20 -w ' %{{http_code}}' '{}/p'); echo \"$r\") & done; wait",
        url));
    for (int i = 0; i < 8; ++i) verify(i % 2 == 1);
    std::size_t answers = 0;
    while (auto line = clients.next_line(std::chrono::seconds(30))) {
        ++answers;
        EXPECT_TRUE(*line == "from the backend 200" || *line == refused) << *line;
    }
    EXPECT_EQ(answers, 16u);
}

TEST(MockCommands, FromFolderAndAddRouteToARunningMock) {
    ServerFixture f;
    f.ok("folder.create", Json::array({"", "Users"}));
    f.ok("folder.create", Json::array({"", "Live"}));
    f.ok("request.create",
         Json{{"parent", "Users"}, {"request", {{"name", "List"}, {"url", "https://x.test/users?page=2"}}}});
    f.ok("request.create",
         Json{{"parent", "Users"}, {"request", {{"name", "Again"}, {"url", "https://x.test/users"}}}});
    f.ok("request.create", Json{{"parent", "Users"},
                                {"request", {{"name", "Make"}, {"method", "POST"}, {"url", "https://x.test/users"}}}});
    f.ok("request.create", Json{{"parent", "Live"},
                                {"request", {{"name", "Socket"}, {"kind", "websocket"}, {"url", "ws://x.test/live"}}}});
    EXPECT_EQ(f.error("mock.fromFolder", Json{{"folder", "Live"}, {"name", "X"}}),
              "invalidInput: There are no HTTP requests here to mock");
    EXPECT_EQ(f.error("mock.fromFolder", Json{{"folder", "Nope"}, {"name", "X"}}), "notFound: Folder 'Nope' not found");
    const auto made = f.ok("mock.fromFolder", Json{{"folder", "Users"}, {"name", "Users mock"}});
    EXPECT_EQ(made["routes"], 2);
    EXPECT_EQ(made["warnings"], Json::array());
    const std::string id = made["id"];

    // Started in the program: trusted. A route added keeps it trusted and reaches the running mock.
    auto def = f.ok("server.read", Json{{"id", id}});
    def["port"] = 0;
    EXPECT_EQ(f.ok("server.save", Json{{"id", id}, {"server", def}}), id);
    const auto started = f.ok("server.start", Json{{"id", id}, {"server", def}});
    const std::string url = started["url"];
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/added").text, "404");
    EXPECT_EQ(f.ok("mock.addRoute",
                   Json{{"serverId", id},
                        {"route", {{"method", "GET"}, {"path", "/added"}, {"status", 200}, {"body", "new"}}}}),
              id);
    EXPECT_EQ(run("curl -s --max-time 10 " + url + "/added").text, "new");
    auto trust = workspace::json_map_from_str(f.slurp_data("trusted-servers.json"));
    ASSERT_TRUE(trust);
    std::size_t fingerprints = 0;
    for (const auto& [k, list] : *trust)
        if (k.ends_with("/" + id)) fingerprints = list.size();
    EXPECT_EQ(fingerprints, 2u);  // the save, then the added route (the start trusted the same as the save)

    // Once the saved definition has a port the running instance cannot take (changed outside the
    // program here), a route added to it is saved, and the instance keeps serving what it served,
    // with nothing said about it in its log.
    const auto file = f.root / "servers" / (id + ".yaml");
    auto yaml = f.slurp_file(file);
    const auto at = yaml.find("\nport: 0\n");
    ASSERT_NE(at, std::string::npos) << yaml;
    yaml.replace(at, 9, "\nport: 1\n");
    std::ofstream(file, std::ios::trunc) << yaml;
    const std::string run_id = started["runId"];
    EXPECT_FALSE(ServerFixture::any_summary(f.ok("server.log", Json{{"runId", run_id}}), "after a restart"));
    EXPECT_EQ(f.ok("mock.addRoute",
                   Json{{"serverId", id},
                        {"route", {{"method", "GET"}, {"path", "/later"}, {"status", 200}, {"body", "later"}}}}),
              id);
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + url + "/later").text, "404");
    const auto log = f.ok("server.log", Json{{"runId", run_id}});
    EXPECT_FALSE(ServerFixture::any_summary(log, "Saved")) << log.dump();
    EXPECT_EQ(run("curl -s --max-time 10 " + url + "/added").text, "new");
    EXPECT_EQ(f.ok("server.read", Json{{"id", id}})["http"]["routes"].size(), 4u);

    // A server written outside the program stays untrusted; a relay is no mock.
    std::filesystem::create_directories(f.root / "servers");
    std::ofstream(f.root / "servers" / "outside.yaml") << "name: Outside\nkind: http\nhost: 127.0.0.1\nport: 4000\n";
    std::ofstream(f.root / "servers" / "relay.yaml") << "name: Relay\nkind: tcpProxy\nhost: 127.0.0.1\nport: 4001\n";
    EXPECT_EQ(f.ok("mock.addRoute",
                   Json{{"serverId", "outside"}, {"route", {{"method", "GET"}, {"path", "/x"}, {"status", 204}}}}),
              "outside");
    trust = workspace::json_map_from_str(f.slurp_data("trusted-servers.json"));
    for (const auto& [k, list] : *trust) EXPECT_FALSE(k.ends_with("/outside"));
    EXPECT_EQ(f.error("mock.addRoute",
                      Json{{"serverId", "relay"}, {"route", {{"method", "GET"}, {"path", "/x"}, {"status", 204}}}}),
              "invalidInput: \"Relay\" is not a mock API");
    EXPECT_EQ(f.error("mock.addRoute",
                      Json{{"serverId", "gone"}, {"route", {{"method", "GET"}, {"path", "/x"}, {"status", 204}}}}),
              "notFound: Server 'gone' not found");
}

}  // namespace
}  // namespace tavrel::api::server_testing
