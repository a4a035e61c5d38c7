// Catalogue downloads, previews and imports against real peers on 127.0.0.1: nginx (plain and
// TLS) answering statuses, web pages and redirects, and `openssl s_server -WWW` serving a
// description over HTTPS. Entries that point at the peers are made here; shipped entries are
// previewed and imported with their descriptions placed in the document cache, so nothing
// reaches a publisher.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "api/catalog/collection.hpp"
#include "api/catalog/commands.hpp"
#include "api/catalog/download.hpp"
#include "api/tests/method_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/fsutil.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;
using results::CatalogEntry;

std::string text_of(const Json& v) { return v.dump(); }

constexpr std::string_view issues_doc = R"({
  "openapi": "3.0.3",
  "info": {"title": "Tracker", "version": "1"},
  "servers": [{"url": "/api"}],
  "paths": {
    "/issues": {"get": {"tags": ["issues"], "summary": "List issues"}, "post": {"tags": ["issues"], "summary": "Open an issue"}},
    "/pulls": {"get": {"tags": ["pulls"], "summary": "List pulls"}},
    "/ping": {"get": {"summary": "Ping"}}
  }
})";

constexpr std::string_view postman_with_scripts = R"json({
  "info": {"name": "Limits demo", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "event": [{"listen": "prerequest", "script": {"exec": ["pm.environment.set('t', Date.now())"]}}],
  "item": [{"name": "Limits", "request": {"method": "GET", "url": "https://example.test/services/data/limits"}}]
})json";

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// "/chain10/1" and "/chain11/1" reach issues.json after 10 and 11 redirects.
std::string redirect_chains() {
    std::string out;
    for (int length : {10, 11})
        for (int hop = 1; hop <= length; ++hop)
            out +=
                fmt::format("    location = /chain{}/{} {{ return 302 {}; }}\n", length, hop,
                            hop == length ? std::string("/issues.json") : fmt::format("/chain{}/{}", length, hop + 1));
    return out;
}

struct Peers {
    fs::path dir;
    std::uint16_t http = 0, tls = 0, s_server = 0;
    testsupport::Child nginx, openssl;
    std::string skip;
};
Peers* peers = nullptr;

template <class T>
T run(core::Task<T> task) {
    boost::asio::io_context io;
    auto fut =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), std::move(task), boost::asio::use_future);
    io.run();
    return fut.get();
}

class CatalogDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers = new Peers;
        peers->dir = testsupport::make_temp_dir("tavrel-catalog-peers");
        const auto nginx = testsupport::find_program("nginx");
        const auto openssl = testsupport::find_program("openssl");
        if (nginx.empty() || openssl.empty()) {
            peers->skip = "nginx or openssl is not installed";
            return;
        }
        const fs::path www = peers->dir / "www";
        fs::create_directories(www);
        write(www / "issues.json", issues_doc);
        write(www / "page.html", "<html><body>Moved</body></html>");
        write(www / "upper.txt", "\n\n  <!DOCTYPE HTML>\n<html><body>Docs</body></html>");
        write(www / "env.json",
              R"({"name": "Prod", "values": [{"key": "a", "value": "1"}], "_postman_variable_scope": "environment"})");
        write(www / "postman.json", postman_with_scripts);
        write(
            www / "postman-v3.json",
            R"({"info": {"name": "Next", "schema": "https://schema.getpostman.com/json/collection/v3.0.0/collection.json"},
                  "item": [{"name": "One", "request": {"method": "GET", "url": "https://example.test/one"}}]})");
        const std::string cert = (peers->dir / "cert.pem").string(), key = (peers->dir / "key.pem").string();
        const auto made =
            std::system(fmt::format("'{}' req -x509 -newkey rsa:2048 -nodes -keyout '{}' -out '{}' -days 2 "
                                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1",
                                    openssl, key, cert)
                            .c_str());
        ASSERT_EQ(made, 0);
        peers->http = testsupport::free_port();
        peers->tls = testsupport::free_port();
        peers->s_server = testsupport::free_port();
        testsupport::write_nginx_conf(peers->dir, fmt::format(R"(
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
    types {{ application/json json; text/html html; text/plain txt; }}
    access_log {0}/access.log;
    location = /status/400 {{ return 400; }}
    location = /status/401 {{ return 401; }}
    location = /status/403 {{ return 403; }}
    location = /status/404 {{ return 404; }}
    location = /status/410 {{ return 410; }}
    location = /status/429 {{ return 429; }}
    location = /status/498 {{ return 498; }}
    location = /status/500 {{ return 500; }}
    location = /status/503 {{ return 503; }}
    location = /status/599 {{ return 599; }}
    location = /status/600 {{ return 600; }}
    location = /html-json {{ types {{ }} default_type "text/html; charset=utf-8"; alias {0}/www/issues.json; }}
    location = /moved {{ return 302 /page.html; }}
    location = /hop {{ return 302 https://127.0.0.1:{3}/issues.json; }}
{6}  }}
  server {{
    listen 127.0.0.1:{2} ssl;
    ssl_certificate {4};
    ssl_certificate_key {5};
    access_log {0}/access.log;
    location = /downgrade {{ return 302 http://127.0.0.1:{1}/hop; }}
  }})",
                                                              peers->dir.string(), peers->http, peers->tls,
                                                              peers->s_server, cert, key, redirect_chains()));
        peers->nginx = testsupport::start_nginx(peers->dir, nginx);
        peers->openssl = testsupport::Child(
            {"/bin/sh", "-c",
             fmt::format("cd '{}' && exec '{}' s_server -quiet -WWW -accept 127.0.0.1:{} -cert '{}' -key '{}'",
                         www.string(), openssl, peers->s_server, cert, key)},
            peers->dir / "openssl.out");
        ASSERT_TRUE(testsupport::wait_for_port(peers->http, std::chrono::seconds(60)));
        ASSERT_TRUE(testsupport::wait_for_port(peers->tls, std::chrono::seconds(60)));
        ASSERT_TRUE(testsupport::wait_for_port(peers->s_server, std::chrono::seconds(60)));
    }
    static void TearDownTestSuite() {
        peers->nginx.stop();
        peers->openssl.stop();
        fs::remove_all(peers->dir);
        delete peers;
    }
    void SetUp() override {
        if (!peers->skip.empty()) GTEST_SKIP() << peers->skip;
        Json s = f.ok("settings.get");
        s["tls"]["caCertPath"] = (peers->dir / "cert.pem").string();
        f.ok("settings.save", Json{{"settings", s}});
    }

    static std::string http(std::string_view path) { return fmt::format("http://127.0.0.1:{}{}", peers->http, path); }
    static std::string https(std::string_view path) {
        return fmt::format("https://127.0.0.1:{}{}", peers->s_server, path);
    }

    static CatalogEntry entry(std::string url, std::vector<std::string> groups = {}) {
        CatalogEntry e;
        e.id = "tracker";
        e.name = "Tracker";
        e.website = "https://tracker.test/docs";
        e.description = "Issues and pulls.";
        e.license = results::CatalogLicense{"MIT", ""};
        results::CatalogDownload d;
        d.url = std::move(url);
        d.groups = std::move(groups);
        e.source = d;
        return e;
    }
    std::expected<catalog::DownloadedDescription, ApiError> download(const CatalogEntry& e) {
        return run(catalog::download_description(f.api, e));
    }
    std::string failure(const CatalogEntry& e) {
        auto r = download(e);
        return r ? "<ok>" : std::string(r.error().code_name()) + ": " + r.error().message;
    }
    static std::size_t requests_logged(std::string_view path) {
        std::ifstream in(peers->dir / "access.log");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find(fmt::format("GET {} ", path)) != std::string::npos) ++n;
        return n;
    }

    methods_testing::Fixture f;
};

TEST_F(CatalogDownload, FetchesOverHttpsAndKeepsTheTextForTheNextCall) {
    const auto e = entry(https("/issues.json"));
    auto got = download(e);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(got->document);
    EXPECT_EQ((*got->document)["info"]["title"], "Tracker");
    EXPECT_TRUE(f.api->document_cache().holds(https("/issues.json")));
    EXPECT_EQ(got->text.get(), f.api->document_cache().get(https("/issues.json")).get());
}

TEST_F(CatalogDownload, WordsEveryFailureWithTheWayToFetchItByHand) {
    const std::string tail =
        " You can download the Tracker API description from https://tracker.test/docs yourself and import "
        "the file (Import \u2192 File).";
    struct Case {
        std::string path, message;
    };
    const std::vector<Case> cases = {
        {"/status/404",
         fmt::format("The Tracker API description is no longer at {} (HTTP 404 Not Found): the publisher moved "
                     "or removed it.",
                     http("/status/404"))},
        {"/status/410",
         fmt::format("The Tracker API description is no longer at {} (HTTP 410 Gone): the publisher moved or "
                     "removed it.",
                     http("/status/410"))},
        {"/status/401", "127.0.0.1 refused the download (HTTP 401 Unauthorized)."},
        {"/status/403", "127.0.0.1 refused the download (HTTP 403 Forbidden)."},
        {"/status/429",
         "127.0.0.1 is limiting downloads right now (HTTP 429 Too Many Requests). Try again in a few minutes."},
        {"/status/503",
         "127.0.0.1 couldn't send the file right now (HTTP 503 Service Temporarily Unavailable). Try again later."},
        {"/status/500",
         "127.0.0.1 couldn't send the file right now (HTTP 500 Internal Server Error). Try again later."},
        {"/status/599", "127.0.0.1 couldn't send the file right now (HTTP 599). Try again later."},
        {"/status/400", "Downloading the Tracker API description from 127.0.0.1 failed (HTTP 400 Bad Request)."},
        {"/status/498", "Downloading the Tracker API description from 127.0.0.1 failed (HTTP 498)."},
        {"/status/600", "Downloading the Tracker API description from 127.0.0.1 failed (HTTP 600)."},
        {"/html-json",
         fmt::format("{} now leads to a web page instead of the API description, so the file has probably moved.",
                     http("/html-json"))},
        {"/upper.txt",
         fmt::format("{} now leads to a web page instead of the API description, so the file has probably moved.",
                     http("/upper.txt"))},
        {"/moved",
         fmt::format("{} now leads to a web page instead of the API description (it now redirects to {}), so the "
                     "file has probably moved.",
                     http("/moved"), http("/page.html"))},
        {"/env.json",
         fmt::format("The file at {} isn't an API description Tavrel can read any more (the publisher may have "
                     "changed it).",
                     http("/env.json"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(entry(http(c.path))), "catalogUnavailable: " + c.message + tail) << c.path;
        EXPECT_FALSE(f.api->document_cache().holds(http(c.path))) << c.path;
    }
}

TEST_F(CatalogDownload, RefusesAnHttpsDownloadThatPassesThroughHttp) {
    const auto start = fmt::format("https://127.0.0.1:{}/downgrade", peers->tls);
    const auto msg = failure(entry(start));
    EXPECT_NE(
        msg.find(fmt::format("The download of the Tracker API description was redirected to {}, which isn't secure "
                             "(https).",
                             http("/hop"))),
        std::string::npos)
        << msg;
    // The same chain started over plain http is not tested for https.
    EXPECT_EQ(failure(entry(http("/hop"))), "<ok>");
}

// The catalogue follows redirects, at least 10 of them, whatever the request defaults say;
// more than the defaults allow when they allow more.
TEST_F(CatalogDownload, FollowsAtLeastTenRedirectsWhateverTheSettings) {
    Json s = f.ok("settings.get");
    s["request"]["followRedirects"] = false;
    s["request"]["maxRedirects"] = 0;
    f.ok("settings.save", Json{{"settings", s}});
    EXPECT_EQ(failure(entry(http("/chain10/1"))), "<ok>");
    const auto eleven = failure(entry(http("/chain11/1")));
    EXPECT_TRUE(eleven.starts_with("catalogUnavailable: ")) << eleven;
    // The 10th redirect was followed, the 11th was not. nginx logs a request after its answer has
    // gone, so the line may come a moment after the client read it.
    EXPECT_TRUE(testsupport::eventually([] { return requests_logged("/chain11/11") >= 1; }));
    EXPECT_EQ(requests_logged("/chain11/11"), 1u);

    s["request"]["followRedirects"] = true;
    s["request"]["maxRedirects"] = 11;
    f.ok("settings.save", Json{{"settings", s}});
    EXPECT_EQ(failure(entry(http("/chain11/1"))), "<ok>");
}

TEST_F(CatalogDownload, NamesTheSendFailureWithOneFullStop) {
    const auto port = testsupport::free_port();
    const auto msg = failure(entry(fmt::format("http://127.0.0.1:{}/x.json", port)));
    EXPECT_TRUE(msg.starts_with("catalogUnavailable: Couldn't download the Tracker API description from 127.0.0.1: "))
        << msg;
    EXPECT_NE(msg.find(". Check your internet connection and try again. You can download"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(".. Check"), std::string::npos) << msg;
}

TEST_F(CatalogDownload, PreviewThenImportDownloadsOnceAndEmptiesTheCache) {
    f.ok("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}});
    const auto e = entry(http("/issues.json"), {"repos", "issues"});
    const auto before = requests_logged("/issues.json");
    auto preview = run(catalog::catalog_command_for(f.api, e));
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(text_of(rec::to_value(*preview)),
              R"({"operations":4,"groups":[{"tag":"issues","operations":2},{"tag":"pulls","operations":1},)"
              R"({"tag":"","operations":1}],"selected":["issues"]})");
    auto imported =
        run(catalog::catalog_import_entry(f.api, e, params::CatalogImportParams{"tracker", "", std::nullopt}));
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_TRUE(testsupport::eventually([&] { return requests_logged("/issues.json") >= before + 1; }));
    EXPECT_EQ(requests_logged("/issues.json"), before + 1);
    EXPECT_FALSE(f.api->document_cache().holds(http("/issues.json")));
    EXPECT_EQ(imported->summary.requests, 2u);  // the issues group the entry suggests
    EXPECT_EQ(imported->summary.name, "Tracker");
    // The relative server address is completed against the download's origin.
    const auto env = f.ok("env.list");
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0]["environment"]["variables"][0]["value"], http("/api"));
    const auto folder = f.ok("folder.read", Json{{"path", *imported->summary.folder_path}});
    EXPECT_EQ(folder["docs"],
              fmt::format("Issues and pulls.\n\nAPI docs: https://tracker.test/docs\n\nImported from the API "
                          "catalog: {} (license: MIT)\n",
                          http("/issues.json")));
    EXPECT_EQ(folder["openapi"]["source"], http("/issues.json"));
    EXPECT_EQ(folder["openapi"]["only"]["tags"], Json::array({"issues"}));

    // A second import downloads again; groups naming no tag leave nothing to import.
    auto again = run(catalog::catalog_import_entry(
        f.api, e, params::CatalogImportParams{"tracker", "", std::vector<std::string>{"nope"}}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Nothing to import: no requests in the chosen part of Tracker");
    EXPECT_TRUE(testsupport::eventually([&] { return requests_logged("/issues.json") >= before + 2; }));
    EXPECT_EQ(requests_logged("/issues.json"), before + 2);
}

TEST_F(CatalogDownload, PostmanCollectionWithScriptsSaysSo) {
    f.ok("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}});
    auto e = entry(http("/postman.json"));
    e.first = "Limits";
    auto preview = run(catalog::catalog_command_for(f.api, e));
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->operations, 1u);
    EXPECT_TRUE(preview->groups.empty());
    auto imported =
        run(catalog::catalog_import_entry(f.api, e, params::CatalogImportParams{"tracker", "", std::nullopt}));
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_NE(std::find(imported->summary.warnings.begin(), imported->summary.warnings.end(), catalog::scripts_warning),
              imported->summary.warnings.end());
    ASSERT_TRUE(imported->open);
    EXPECT_EQ(f.ok("request.read", Json{{"path", *imported->open}})["name"], "Limits");
    EXPECT_FALSE(f.api->document_cache().holds(http("/postman.json")));
}

// A downloaded collection that the importer refuses stays in the document cache: trying again
// within the cache's time imports from it without a second download.
TEST_F(CatalogDownload, ACollectionTheImporterRefusesIsKeptForTheNextTry) {
    f.ok("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}});
    const auto e = entry(http("/postman-v3.json"));
    const auto before = requests_logged("/postman-v3.json");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto imported =
            run(catalog::catalog_import_entry(f.api, e, params::CatalogImportParams{"tracker", "", std::nullopt}));
        ASSERT_FALSE(imported);
        EXPECT_EQ(std::string(imported.error().code_name()) + ": " + imported.error().message,
                  "parse: Unrecognized collection schema "
                  "'https://schema.getpostman.com/json/collection/v3.0.0/collection.json'");
        EXPECT_TRUE(f.api->document_cache().holds(http("/postman-v3.json")));
    }
    EXPECT_TRUE(testsupport::eventually([&] { return requests_logged("/postman-v3.json") >= before + 1; }));
    EXPECT_EQ(requests_logged("/postman-v3.json"), before + 1);
}

}  // namespace
}  // namespace tavrel::api
