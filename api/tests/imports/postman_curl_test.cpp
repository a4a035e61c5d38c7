// Postman collections and environments and curl commands brought in through "import.file" and
// "import.curl", and requests copied out through "export.curl", through the rpc entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "api/send/state.hpp"
#include "api/tests/method_fixture.hpp"
#include "core/text/case.hpp"
#include "core/url/form_params.hpp"
#include "formats/tests/request_differences.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/auth/token_store.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;
using Received = testsupport::HttpRequest;

fs::path source_root() {
    return fs::absolute(fs::path(__FILE__)).parent_path().parent_path().parent_path().parent_path();
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string all_files(const fs::path& dir) {
    std::string all;
    if (fs::exists(dir))
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) all += read(e.path());
    return all;
}

class PostmanCurlImport : public ::testing::Test {
protected:
    void SetUp() override {
        root = f.dir / "ws";
        f.ok("workspace.create", Json{{"path", root.string()}, {"name", "W"}});
    }
    // Every request path of the tree, in order.
    std::vector<std::string> request_paths() {
        std::vector<std::string> out;
        std::function<void(const Json&)> walk = [&](const Json& nodes) {
            for (const auto& n : nodes) {
                if (n.value("kind", "") == "folder") walk(n["children"]);
                else out.push_back(n["path"]);
            }
        };
        Json tree = f.ok("workspace.tree");
        walk(tree.is_array() ? tree : tree.value("children", Json::array()));
        return out;
    }

    methods_testing::Fixture f;
    fs::path root;
};

TEST_F(PostmanCurlImport, CollectionSecretsStayOutOfFiles) {
    const std::string text = read(source_root() / "formats/tests/fixtures/postman/shop.v21.json");
    Json s = f.ok("import.file", Json{{"text", text}});
    EXPECT_EQ(s["name"], "Shop");
    EXPECT_EQ(s["requests"], 6);
    EXPECT_EQ(s["environments"], 1);
    ASSERT_TRUE(s.contains("environmentId"));
    const std::string files = all_files(root);
    for (std::string_view secret : {"k-123456", "pa ss", "s3cr3t-token"})
        EXPECT_EQ(files.find(secret), std::string::npos) << secret;
    EXPECT_NE(files.find("{{basicPassword}}"), std::string::npos);
    // The values are in the secrets store: the environment renders them.
    f.ok("env.setActive", Json{{"id", s["environmentId"]}});
    EXPECT_EQ(f.ok("vars.render", Json{{"text", "{{apiKey}} {{basicPassword}} {{token}}"}}),
              "k-123456 pa ss s3cr3t-token");
}

TEST_F(PostmanCurlImport, EnvironmentAndCurlThroughImportFile) {
    Json e = f.ok("import.file", Json{{"text", read(source_root() / "formats/tests/fixtures/postman/env.json")}});
    EXPECT_EQ(e["name"], "Staging");
    EXPECT_EQ(e["environments"], 1);
    EXPECT_EQ(e["requests"], 0);
    EXPECT_TRUE(e["folderPath"].is_null());
    EXPECT_EQ(all_files(root / "environments").find("hunter22"), std::string::npos);
    f.ok("env.setActive", Json{{"id", e["environmentId"]}});
    EXPECT_EQ(f.ok("vars.render", Json{{"text", "{{base}} {{password}}"}}), "https://staging.test hunter22");

    Json c = f.ok("import.file", Json{{"text", "curl -X PUT https://a.test/items/1 -d 'x=1' -o out.txt"}});
    EXPECT_EQ(c["requests"], 1);
    EXPECT_EQ(c["folderPath"], "");
    EXPECT_EQ(c["name"], "PUT /items/1");
    EXPECT_EQ(c["warnings"], Json::array({"Option -o was ignored: an import reads and writes no files"}));
    EXPECT_EQ(request_paths().size(), 1u);
}

TEST_F(PostmanCurlImport, ImportCurlMethod) {
    Json r = f.ok("import.curl", Json{{"text", "curl https://a.test/x -H 'X-A: 1' --frob"}});
    EXPECT_EQ(r["request"]["url"], "https://a.test/x");
    EXPECT_EQ(r["request"]["headers"][0]["key"], "X-A");
    EXPECT_EQ(r["warnings"], Json::array({"Unknown option --frob was ignored"}));
    EXPECT_EQ(f.error("import.curl", Json{{"text", "wget x"}}),
              "parse: Not a cURL command: it should start with `curl`, not `wget`");
    EXPECT_EQ(f.error("import.curl", Json{{"text", ""}}), "parse: Paste a cURL command to import");
}

TEST_F(PostmanCurlImport, ExportNotesAndVariables) {
    f.ok("folder.create", Json{{"parent", ""}, {"name", "F"}});
    Json folder = f.ok("folder.read", Json{{"path", "F"}});
    folder["headers"] = Json::array({{{"key", "X-Folder"}, {"value", "yes"}}});
    folder["auth"] = Json{{"type", "digest"}, {"username", "u"}, {"password", "p"}};
    f.ok("folder.save", Json{{"path", "F"}, {"meta", folder}});

    auto exported = [&](Json request, std::optional<std::string> path, std::string flavor = "bash") {
        Json p{{"request", request}, {"flavor", flavor}, {"resolveVariables", false}};
        if (path) p["path"] = *path;
        return f.ok("export.curl", p).get<std::string>();
    };
    // Names stay as written, the folder's header is applied and its Digest auth noted.
    const std::string inherited = exported(Json{{"name", "r"}, {"url", "{{base}}/x"}}, "F/r.yaml");
    EXPECT_TRUE(
        inherited.starts_with("# This request uses Digest auth, which Tavrel answers when the server asks: "
                              "this code sends no credentials.\ncurl"))
        << inherited;
    EXPECT_NE(inherited.find("'{{base}}/x'"), std::string::npos) << inherited;
    EXPECT_NE(inherited.find("-H 'X-Folder: yes'"), std::string::npos) << inherited;

    struct Case {
        Json auth;
        std::string first_line;  // "" when no note
        std::string header;
    };
    const std::vector<Case> cases = {
        {{{"type", "oauth2"}, {"tokenUrl", "https://t.test"}},
         "# <access-token> stands for an OAuth 2.0 access token: get one first.",
         "Authorization: Bearer <access-token>"},
        {{{"type", "oauth2"}, {"tokenUrl", "https://t.test"}, {"headerPrefix", ""}},
         "# <access-token> stands for an OAuth 2.0 access token: get one first.",
         "Authorization: <access-token>"},
        {{{"type", "ntlm"}, {"username", "u"}, {"password", "p"}},
         "# This request uses NTLM auth, which Tavrel answers when the server asks: this code sends no credentials.",
         ""},
        {{{"type", "awsSigV4"}, {"accessKey", "AK"}, {"secretKey", "SK"}, {"region", "r"}, {"service", "s"}},
         "# The AWS Signature V4 signature was made for this copy and soon expires: sign each request in your code.",
         "Authorization: AWS4-HMAC-SHA256"},
        {{{"type", "basic"}, {"username", "u"}, {"password", "p"}}, "", "Authorization: Basic dTpw"},
        {{{"type", "bearer"}, {"token", "t"}}, "", "Authorization: Bearer t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth.dump());
        const std::string text =
            exported(Json{{"name", "r"}, {"url", "https://a.test/"}, {"auth", c.auth}}, std::nullopt);
        if (c.first_line.empty()) EXPECT_TRUE(text.starts_with("curl")) << text;
        else EXPECT_TRUE(text.starts_with(c.first_line + "\n")) << text;
        if (!c.header.empty()) {
            EXPECT_NE(text.find("-H '" + c.header), std::string::npos) << text;
        }
    }
    const std::string cmd =
        exported(Json{{"name", "r"}, {"url", "https://a.test/"}, {"auth", cases[0].auth}}, std::nullopt, "cmd");
    EXPECT_TRUE(cmd.starts_with("REM <access-token> stands for")) << cmd;

    // A stored token is used whether the variables are resolved or not (they are when the call
    // does not say: the object form, or the positional one that leaves the flag off the end).
    {
        auto ws = f.api->workspace_snapshot();
        ASSERT_TRUE(ws);
        workspace::OAuth2Config config;
        config.token_url = "https://t.test";
        const auto key = workspace::auth::oauth2_token_key(ws->scope_prefix(), config);
        workspace::auth::TokenSet token;
        token.access_token = "stored-token";
        token.token_type = "Bearer";
        f.api->send_state().oauth_tokens->put(key, token);
        const Json request{{"name", "r"}, {"url", "https://a.test/"}, {"auth", cases[0].auth}};
        const auto resolved =
            f.ok("export.curl", Json{{"request", request}, {"flavor", "bash"}, {"resolveVariables", true}})
                .get<std::string>();
        EXPECT_TRUE(resolved.starts_with("curl")) << resolved;
        EXPECT_NE(resolved.find("-H 'Authorization: Bearer stored-token'"), std::string::npos) << resolved;
        for (const auto& unsaid :
             {Json{{"request", request}, {"flavor", "bash"}}, Json::array({request, nullptr, "bash"})})
            EXPECT_NE(f.ok("export.curl", unsaid).get<std::string>().find("Bearer stored-token"), std::string::npos)
                << unsaid.dump();
        // The path takes its place in the positional form, null or not.
        EXPECT_EQ(
            f.error("export.curl", Json::array({request})),
            "invalidInput: Invalid parameters: invalid length 1, expected struct ExportCurlParams with 4 elements");
        const auto unresolved =
            f.ok("export.curl", Json{{"request", request}, {"flavor", "bash"}, {"resolveVariables", false}})
                .get<std::string>();
        EXPECT_NE(unresolved.find("-H 'Authorization: Bearer stored-token'"), std::string::npos) << unresolved;
        EXPECT_EQ(unresolved.find("<access-token>"), std::string::npos) << unresolved;
        f.api->send_state().oauth_tokens->remove(key);
    }

    // Snippets take the same preparation and put its notes first as the language's comments.
    const Json oauth_request{{"name", "r"}, {"url", "https://a.test/"}, {"auth", cases[0].auth}};
    const std::string php =
        f.ok("export.snippet", Json{{"request", oauth_request}, {"language", "php"}, {"resolveVariables", false}})
            .get<std::string>();
    EXPECT_TRUE(php.starts_with("<?php\n// <access-token> stands for an OAuth 2.0 access token: get one first.\n"))
        << php;
    EXPECT_NE(php.find("\"Authorization: Bearer <access-token>\""), std::string::npos) << php;
    EXPECT_EQ(f.error("export.snippet", Json{{"request", oauth_request}, {"language", "cobol"}}).substr(0, 28),
              "invalidInput: Invalid parame");

    f.ok("workspace.close");
    EXPECT_EQ(
        f.error("export.curl", Json{{"request", Json{{"name", "r"}, {"url", "https://a.test"}}}, {"flavor", "bash"}}),
        "noWorkspace: No workspace is open");
}

// Headers each client adds on its own.
bool client_default(std::string_view name) {
    for (std::string_view d : {"Host", "User-Agent", "Accept", "Accept-Encoding", "Connection", "Content-Length",
                               "Cache-Control", "Postman-Token", "Expect"})
        if (core::text::iequals(name, d)) return true;
    return false;
}

std::map<std::string, std::string> own_headers(const Received& r) {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : r.headers)
        if (!client_default(k))
            out[core::text::ascii_lower(k)] =
                core::text::iequals(k, "Content-Type") && v.starts_with("multipart/") ? "multipart/form-data" : v;
    return out;
}

// An exported command, run by bash and curl, sends what "http.send" sends for the same request.
TEST_F(PostmanCurlImport, ExportedCommandSendsWhatHttpSendSends) {
    testsupport::RecordingHttp server;
    f.ok("folder.create", Json{{"parent", ""}, {"name", "F"}});
    Json folder = f.ok("folder.read", Json{{"path", "F"}});
    folder["headers"] = Json::array({{{"key", "X-Folder"}, {"value", "it's $(touch x)"}}});
    folder["auth"] = Json{{"type", "basic"}, {"username", "ann"}, {"password", "p a'ss"}};
    f.ok("folder.save", Json{{"path", "F"}, {"meta", folder}});
    const std::vector<Json> requests = {
        {{"name", "a"},
         {"method", "POST"},
         {"url", server.origin() + "/items?q=a%20b&x=`id`"},
         {"headers", Json::array({{{"key", "X-Line"}, {"value", "%PATH% \"q\""}}})},
         {"body", {{"type", "json"}, {"text", "{\"k\": \"v\\n'w'\"}"}}}},
        {{"name", "b"},
         {"method", "PUT"},
         {"url", server.origin() + "/form"},
         {"body", {{"type", "formUrlencoded"}, {"form", Json::array({{{"key", "a b"}, {"value", "c&d"}}})}}}},
        {{"name", "c"},
         {"method", "GET"},
         {"url", server.origin() + "/plain"},
         {"auth", {{"type", "bearer"}, {"token", "t0k"}}}},
    };
    testsupport::TempDir dir;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.dump());
        f.ok("http.send", Json{{"requestId", "r"}, {"request", request}, {"path", "F/r.yaml"}});
        const std::string command =
            f.ok("export.curl",
                 Json{{"request", request}, {"path", "F/r.yaml"}, {"flavor", "bash"}, {"resolveVariables", true}})
                .get<std::string>();
        auto run = formats::testing::run_program({"bash", "-c", command + " -s -o /dev/null"}, dir.path);
        ASSERT_EQ(run.status, 0) << command;
        auto got = server.take();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].method, got[0].method);
        EXPECT_EQ(got[1].target, got[0].target);
        EXPECT_EQ(got[1].body, got[0].body);
        EXPECT_EQ(own_headers(got[1]), own_headers(got[0])) << command;
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
}  // namespace tavrel::api
