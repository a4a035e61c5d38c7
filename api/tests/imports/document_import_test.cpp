// "import.url" against nginx on 127.0.0.1 and "import.file" on real files, through the rpc entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "api/imports/document_import.hpp"
#include "api/tests/method_fixture.hpp"
#include "engine/http/options.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view petstore = R"({
  "openapi": "3.0.0",
  "info": {"title": "Pets"},
  "servers": [{"url": "https://pets.test/v2"}],
  "paths": {
    "/pets": {"get": {"tags": ["pet"], "summary": "List pets"}, "post": {"tags": ["pet"], "summary": "Add pet"}},
    "/health": {"get": {"summary": "Health"}}
  }
})";

constexpr std::string_view relative_yaml = R"(openapi: 3.0.0
info: {title: Relative}
servers: [{url: /v1}]
paths:
  /items: {get: {summary: Items}}
)";

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string utf16le_with_bom(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One nginx for the suite, on a port that is not the scheme's default.
struct Peer {
    fs::path dir;
    std::uint16_t port = 0;
    testsupport::Child nginx;
};
Peer* peer = nullptr;

class DocumentImport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer = new Peer;
        peer->dir = testsupport::make_temp_dir("tavrel-import-peer");
        fs::create_directories(peer->dir / "www");
        write(peer->dir / "www/petstore.json", petstore);
        write(peer->dir / "www/relative.yaml", relative_yaml);
        write(peer->dir / "www/utf16.json", utf16le_with_bom(petstore));
        {
            std::ofstream big(peer->dir / "www/big.json", std::ios::binary);
            big << petstore;
        }
        fs::resize_file(peer->dir / "www/big.json", imports::max_document_bytes + 1);
        peer->port = testsupport::free_port();
        testsupport::write_nginx_conf(peer->dir, fmt::format(R"(
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
    types {{ application/json json; application/yaml yaml; }}
    location = /s299.json {{ return 299 '{{"openapi": "3.0.0", "info": {{"title": "Edge", "version": "1"}}, "paths": {{}}}}'; }}
    location = /s300.json {{ return 300 'choose'; }}
  }})",
                                                             peer->dir.string(), peer->port));
        const auto nginx = testsupport::find_program("nginx");
        if (nginx.empty()) return;
        peer->nginx = testsupport::start_nginx(peer->dir, nginx);
        EXPECT_TRUE(testsupport::wait_for_port(peer->port));
    }
    static void TearDownTestSuite() {
        peer->nginx.stop();
        fs::remove_all(peer->dir);
        delete peer;
    }
    void SetUp() override {
        if (!peer->nginx.running()) GTEST_SKIP() << "nginx is not installed";
        root = f.dir / "ws";
        f.ok("workspace.create", Json{{"path", root.string()}, {"name", "W"}});
    }
    std::string url(std::string_view file) const { return fmt::format("http://127.0.0.1:{}/{}", peer->port, file); }
    std::string environments() const {
        std::string all;
        if (fs::exists(root / "environments"))
            for (const auto& e : fs::directory_iterator(root / "environments")) all += f.slurp(e.path());
        return all;
    }
    std::size_t request_tree_entries() const {
        std::size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(root / "requests"); it != fs::recursive_directory_iterator();
             ++it)
            ++n;
        return n;
    }

    mutable methods_testing::Fixture f;
    fs::path root;
};

TEST_F(DocumentImport, UrlImportsAndKeepsTheDocument) {
    Json s = f.ok("import.url", Json{{"url", url("petstore.json")}});
    EXPECT_EQ(s["name"], "Pets");
    EXPECT_EQ(s["requests"], 3);
    EXPECT_EQ(s["folders"], 2);
    EXPECT_EQ(s["environments"], 1);
    EXPECT_EQ(s["warnings"], Json::array());
    ASSERT_TRUE(s["folderPath"].is_string());
    const fs::path folder = root / "requests" / s["folderPath"].get<std::string>();
    const std::string meta = f.slurp(folder / "_folder.yaml");
    EXPECT_NE(meta.find("spec: specs/Pets.json"), std::string::npos) << meta;
    EXPECT_NE(meta.find("source: " + url("petstore.json")), std::string::npos) << meta;
    EXPECT_EQ(f.slurp(root / "specs/Pets.json"), petstore);
    EXPECT_NE(environments().find("https://pets.test/v2"), std::string::npos);

    // A second import keeps a second copy under a free name.
    f.ok("import.url", Json{{"url", url("petstore.json")}});
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "specs"), fs::directory_iterator()), 2);
    EXPECT_EQ(f.slurp(root / "specs/Pets.json"), petstore);
}

TEST_F(DocumentImport, RelativeServerTakesTheDownloadOrigin) {
    Json s = f.ok("import.url", Json{{"url", url("relative.yaml")}});
    EXPECT_EQ(s["warnings"], Json::array());  // the relative-URL warning went with the rule
    EXPECT_NE(environments().find(fmt::format("http://127.0.0.1:{}/v1", peer->port)), std::string::npos)
        << environments();
    EXPECT_TRUE(fs::exists(root / "specs/Relative.yaml"));
    // A given base URL wins; one without a scheme is refused before anything is written.
    const auto before = request_tree_entries();
    EXPECT_EQ(f.error("import.url", Json{{"url", url("relative.yaml")}, {"baseUrl", "api.test"}}),
              "invalidInput: \"api.test\" is not a URL; give one like https://api.example.com/v1");
    EXPECT_EQ(request_tree_entries(), before);
}

// The address is downloaded without the blanks around it, and its origin is taken the same way:
// the blanks of Unicode (a no-break space, an em space, an ideographic space) as well as ASCII's.
TEST_F(DocumentImport, BlanksAroundTheAddressAreNoPartOfItsOrigin) {
    const std::string origin_v1 = fmt::format("http://127.0.0.1:{}/v1", peer->port);
    const std::string address = url("relative.yaml");
    const std::string cases[] = {address,
                                 "  " + address + "  ",
                                 "\t" + address + "\r\n",
                                 "\u00A0" + address,
                                 "\u2003 " + address + "\u2003",
                                 "\u3000" + address + "\u3000"};
    std::size_t imported = 0;
    for (const auto& given : cases) {
        SCOPED_TRACE(given);
        Json s = f.ok("import.url", Json{{"url", given}});
        EXPECT_EQ(s["name"], "Relative");
        ++imported;
        const auto all = environments();
        std::size_t found = 0;
        for (auto at = all.find(origin_v1); at != std::string::npos; at = all.find(origin_v1, at + 1)) ++found;
        EXPECT_EQ(found, imported) << all;
    }
}

TEST_F(DocumentImport, DownloadFailures) {
    EXPECT_EQ(f.error("import.url", Json{{"url", url("missing.json")}}),
              "network: Download failed: HTTP 404 Not Found");
    // The last status of success, and the first past it.
    EXPECT_EQ(f.ok("import.url", Json{{"url", url("s299.json")}})["name"], "Edge");
    const auto past = f.error("import.url", Json{{"url", url("s300.json")}});
    EXPECT_TRUE(past.starts_with("network: Download failed: HTTP 300")) << past;
    EXPECT_EQ(f.error("import.url", Json{{"url", url("big.json")}}), "invalidInput: The download is larger than 50 MB");
    EXPECT_EQ(f.error("import.url", Json{{"parent", "x"}}), "invalidInput: Invalid parameters: missing field `url`");
}

struct RefuseAll : engine::http::HostApproval {
    bool allows_host(std::string_view) const override { return false; }
};

TEST_F(DocumentImport, HostApprovalOfAnAgent) {
    boost::asio::io_context io;
    params::ImportUrlParams p{url("petstore.json"), "", std::nullopt};
    auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                     imports::rpc_import_url(f.api, p, std::make_shared<RefuseAll>()),
                                     boost::asio::use_future);
    io.run();
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::network);
    EXPECT_EQ(r.error().message, "Requests to 127.0.0.1 need the user's approval");
    EXPECT_FALSE(fs::exists(root / "specs"));
}

TEST_F(DocumentImport, Utf16AndByteOrderMarks) {
    Json s = f.ok("import.url", Json{{"url", url("utf16.json")}});
    EXPECT_EQ(s["requests"], 3);
    Json t = f.ok("import.file", Json{{"text", "\xEF\xBB\xBF\xEF\xBB\xBF" + std::string(petstore)}});
    EXPECT_EQ(t["requests"], 3);
}

TEST_F(DocumentImport, FileLimitsAndErrors) {
    const fs::path exact = f.dir / "exact.json";
    write(exact, "");
    fs::resize_file(exact, imports::max_document_bytes);
    EXPECT_TRUE(f.error("import.file", Json{{"path", exact.string()}}).starts_with("parse: "));
    fs::resize_file(exact, imports::max_document_bytes + 1);
    EXPECT_EQ(f.error("import.file", Json{{"path", exact.string()}}), "invalidInput: File is larger than 50 MB");
    const std::string missing = (f.dir / "missing.yaml").string();
    EXPECT_EQ(f.error("import.file", Json{{"path", missing}}),
              "io: Could not read " + missing + ": No such file or directory");
    // Neither a folder nor a FIFO without a writer is read (the FIFO would hold a worker forever).
    EXPECT_EQ(f.error("import.file", Json{{"path", f.dir.string()}}),
              "io: Could not read " + f.dir.string() + ": Is a directory");
    const fs::path fifo = f.dir / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(f.error("import.file", Json{{"path", fifo.string()}}),
              "io: Could not read " + fifo.string() + ": not a regular file");
    EXPECT_EQ(f.error("import.file", Json::object()), "invalidInput: Nothing to import");
    EXPECT_TRUE(f.error("import.file", Json{{"text", "hello"}}).starts_with("parse: Unrecognized file. Supported: "));
    EXPECT_EQ(
        f.error("import.file",
                Json{{"text", R"({"info":{"_postman_id":"1","schema":"https://schema.getpostman.com/x"},"item":[]})"}}),
        "parse: Unrecognized collection schema 'https://schema.getpostman.com/x'");
    EXPECT_EQ(f.error("import.file", Json{{"text", "{\"openapi\": 3}"}}), "parse: Not an OpenAPI/Swagger document");
    EXPECT_TRUE(f.error("import.file", Json{{"text", R"({"discoveryVersion":"v1"})"}}).starts_with("needsBaseUrl: "));
    EXPECT_EQ(f.error("import.file", Json{{"text", R"({"smithy":"2.0","shapes":{}})"}}),
              "parse: The Smithy model has no service shape");
    EXPECT_EQ(f.error("import.file", Json{{"text", "curl 'https://a.test"}}),
              "parse: The command has an unterminated quote");
    EXPECT_EQ(
        f.error("import.file", Json{{"text", "{\"openapi\": \"3.0.0\", \"x\": " + std::string(200, '[') +
                                                 std::string(200, ']') + "}"}}),
        "parse: Unrecognized file. Supported: Postman collections and environments, OpenAPI 3.x and Swagger 2.0 "
        "documents (JSON or YAML), Google API Discovery documents, AWS service models (Smithy JSON), cURL commands.");
}

// A failure at the last step (the environment cannot be made: a file stands where its folder
// goes) ends the import with its error; the folder and the requests written stay in the tree, and
// the kept document goes.
TEST_F(DocumentImport, AFailedImportKeepsWhatWasWritten) {
    std::error_code ec;
    fs::remove_all(root / "environments", ec);
    write(root / "environments", "not a folder");
    const std::string error = f.error("import.file", Json{{"text", std::string(petstore)}});
    EXPECT_TRUE(error.starts_with("io: ")) << error;
    EXPECT_GT(request_tree_entries(), 0u);
    for (const auto& e : fs::directory_iterator(root / "requests"))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    EXPECT_TRUE(!fs::exists(root / "specs") || fs::is_empty(root / "specs"));
}

TEST_F(DocumentImport, SmithyModelsBecomeFoldersOfRequests) {
    constexpr std::string_view model = R"({"smithy": "2.0", "shapes": {
        "ex.pets#Pets": {"type": "service", "resources": [{"target": "ex.pets#PetResource"}],
                         "traits": {"aws.protocols#restJson1": {}, "smithy.api#title": "../../Pet/Store"}},
        "ex.pets#PetResource": {"type": "resource", "read": {"target": "ex.pets#GetPet"}},
        "ex.pets#GetPet": {"type": "operation", "input": {"target": "ex.pets#GetPetInput"},
                           "traits": {"smithy.api#http": {"method": "GET", "uri": "/pets/{petId}"}}},
        "ex.pets#GetPetInput": {"type": "structure", "members": {
            "petId": {"target": "smithy.api#String", "traits": {"smithy.api#httpLabel": {}, "smithy.api#required": {}}}}}}})";
    // The base URL rule is an API document's: a Smithy model keeps the "baseUrl" it was given for
    // the user to fill, with its note.
    Json s = f.ok("import.file", Json{{"text", std::string(model)}, {"baseUrl", "https://pets.test"}});
    EXPECT_EQ(s["requests"], 1);
    EXPECT_EQ(s["folders"], 2);
    EXPECT_EQ(environments().find("https://pets.test"), std::string::npos) << environments();
    ASSERT_EQ(s["warnings"].size(), 1u) << s.dump();
    EXPECT_NE(s["warnings"][0].get<std::string>().find("set the baseUrl variable"), std::string::npos);
    // The model's title reaches the folder only through the store's name rules.
    const fs::path folder = root / "requests" / s["folderPath"].get<std::string>();
    EXPECT_EQ(folder.lexically_normal().parent_path(), (root / "requests").lexically_normal());
    EXPECT_TRUE(fs::is_directory(folder / "Pet"));
}

TEST_F(DocumentImport, FileInsideTheWorkspaceIsItsSource) {
    write(root / "api.yaml", relative_yaml);
    Json s = f.ok("import.file", Json{{"path", (root / "api.yaml").string()}, {"baseUrl", "https://h.test/"}});
    const fs::path folder = root / "requests" / s["folderPath"].get<std::string>();
    EXPECT_NE(f.slurp(folder / "_folder.yaml").find("source: api.yaml"), std::string::npos);
    EXPECT_NE(environments().find("https://h.test/v1"), std::string::npos);
    // Text and path together: the text is imported, the path names the source.
    Json t = f.ok("import.file", Json{{"path", (root / "api.yaml").string()}, {"text", std::string(petstore)}});
    EXPECT_EQ(t["name"], "Pets");
}

TEST_F(DocumentImport, NeedsABaseUrl) {
    const auto before = request_tree_entries();
    EXPECT_EQ(f.error("import.file", Json{{"text", "openapi: 3.0.0\npaths: {/a: {get: {}}}"}}),
              "needsBaseUrl: This API document doesn't say where the API runs. Give its base URL (for example "
              "https://api.example.com/v1) and import again.");
    EXPECT_EQ(f.error("import.file", Json{{"text", std::string(relative_yaml)}}),
              "needsBaseUrl: This API document gives only a relative server URL (\"/v1\"). Give the API's base URL "
              "(for example https://api.example.com/v1) and import again.");
    EXPECT_EQ(request_tree_entries(), before);
    EXPECT_FALSE(fs::exists(root / "specs"));
}

// A relative "baseUrl" goes after a base that has no path; a base with any path other than "/"
// (an address whose scheme has no hierarchy has an empty one) replaces it.
TEST(ApplyBaseUrl, ARelativeValueJoinsOnlyABaseWithoutPath) {
    struct Case {
        std::string value;
        std::string base;
        std::string expect;
    };
    const Case cases[] = {
        {" /v1 ", "https://pets.test/", "https://pets.test/v1"},
        {"/v1", "https://pets.test:8443", "https://pets.test:8443/v1"},
        {"/v1", "https://pets.test/api", "https://pets.test/api"},
        {"v1", "https://pets.test", "https://pets.test"},
        {"", "https://pets.test", "https://pets.test"},
        {"/v1", "urn://pets", "urn://pets"},
        {"/v1", "urn://pets/", "urn://pets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " on " + c.base);
        workspace::ImportedCollection collection;
        collection.variables.push_back({"baseUrl", c.value, true, false});
        collection.warnings = {"Relative server: set the baseUrl variable", "kept"};
        ASSERT_TRUE(imports::apply_base_url(collection, c.base));
        EXPECT_EQ(collection.variables[0].value, c.expect);
        EXPECT_EQ(collection.warnings, std::vector<std::string>{"kept"});
    }
}

// A "baseUrl" that is already an address, or that starts with a variable, stays as the document
// gave it, with a base given or none; a lone brace is neither and takes the base.
TEST(ApplyBaseUrl, AnAddressOrAVariableIsKept) {
    struct Case {
        std::string value;
        std::optional<std::string> base;
        std::string expect;  // "": refused for want of a base
    };
    const Case cases[] = {
        {"https://pets.test/v1", "https://other.test", "https://pets.test/v1"},
        {"https://pets.test/v1", std::nullopt, "https://pets.test/v1"},
        {" {{host}}/v1", "https://other.test", " {{host}}/v1"},
        {"{{host}}", std::nullopt, "{{host}}"},
        {"{{", std::nullopt, "{{"},
        {"{{", "https://other.test", "{{"},
        {"{", "https://other.test", "https://other.test"},
        {"{", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value + " on " + c.base.value_or("no base"));
        workspace::ImportedCollection collection;
        collection.variables.push_back({"baseUrl", c.value, true, false});
        auto r = imports::apply_base_url(collection, c.base);
        if (c.expect.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code_name(), "needsBaseUrl");
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(collection.variables[0].value, c.expect);
    }
}

TEST_F(DocumentImport, NamesFromTheDocumentStayInsideTheWorkspace) {
    for (std::string title :
         {std::string("../../x"), std::string("CON"), std::string(10000, 'n'), std::string("a/b\\c")}) {
        SCOPED_TRACE(title.substr(0, 20));
        Json doc = Json::parse(petstore);
        doc["info"]["title"] = title;
        doc["tags"] = Json::array({{{"name", "../../../etc"}}});
        doc["paths"]["/pets"]["get"]["tags"] = Json::array({"../../../etc"});
        Json s = f.ok("import.file", Json{{"text", doc.dump()}});
        const fs::path folder = fs::weakly_canonical(root / "requests" / s["folderPath"].get<std::string>());
        EXPECT_TRUE(folder.string().starts_with(fs::canonical(root / "requests").string())) << folder;
        for (const auto& e : fs::directory_iterator(root / "specs"))
            EXPECT_EQ(fs::canonical(e.path()).parent_path(), fs::canonical(root / "specs"));
    }
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(root / "etc"));
}

TEST_F(DocumentImport, DocumentThatCannotBeKeptIsAWarning) {
    write(root / "specs", "a file where the folder goes");
    Json s = f.ok("import.file", Json{{"text", std::string(petstore)}});
    ASSERT_EQ(s["warnings"].size(), 1u);
    EXPECT_TRUE(s["warnings"][0].get<std::string>().starts_with(
        "The document could not be kept in the workspace: Could not create "))
        << s["warnings"][0];
    const fs::path folder = root / "requests" / s["folderPath"].get<std::string>();
    EXPECT_EQ(f.slurp(folder / "_folder.yaml").find("openapi"), std::string::npos);
}

// The environment's secret values are stored after the document is kept and linked. When storing
// them fails (here the secrets key is refused) the import answers that error and undoes nothing:
// the environment stays with its secret blank, and the kept document and the folder's link stay.
TEST_F(DocumentImport, SecretsAreStoredLastAndTheirFailureUndoesNothing) {
    workspace::KeySource refused = []() -> std::expected<workspace::SecretKey, std::string> {
        return std::unexpected(std::string("the key storage refused"));
    };
    f.api = Api::create(f.dir / "keyless", std::make_shared<HeadlessSink>(), ApiOptions{refused});
    f.ok("workspace.open", Json{{"path", root.string()}});
    auto ws = f.api->workspace_snapshot();
    ASSERT_TRUE(ws);
    workspace::ImportedCollection c;
    c.name = "Keyed";
    c.variables = {{"token", "s3cret", true, true}, {"plain", "1", true, false}};
    imports::ImportPlan plan{*ws, "", std::move(c), imports::KeptDocument{std::string(petstore), "pets.json"}};
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                     imports::apply_import(f.api, std::move(plan)), boost::asio::use_future);
    io.run();
    auto summary = fut.get();
    ASSERT_FALSE(summary);

    const std::string env = environments();
    EXPECT_NE(env.find("token"), std::string::npos) << env;
    EXPECT_EQ(env.find("s3cret"), std::string::npos) << env;
    ASSERT_TRUE(fs::exists(root / "specs/Keyed.json"));
    EXPECT_EQ(f.slurp(root / "specs/Keyed.json"), petstore);
    bool linked = false;
    for (const auto& e : fs::recursive_directory_iterator(root / "requests"))
        if (e.path().filename() == "_folder.yaml" && f.slurp(e.path()).find("specs/Keyed.json") != std::string::npos)
            linked = true;
    EXPECT_TRUE(linked);
}

// The collection's workspace-level variables join the workspace settings: new keys are added
// (a secret one to the secrets store, blank in the file), a key the workspace holds with another
// value keeps the workspace's value and is named in a warning, an equal one is left alone.
TEST_F(DocumentImport, WorkspaceVariablesMergeWithoutOverwriting) {
    Json meta = f.ok("workspace.current")["meta"];
    meta["variables"] =
        Json::array({{{"key", "baseUrl"}, {"value", "https://mine.test"}}, {{"key", "same"}, {"value", "1"}}});
    f.ok("workspace.saveMeta", Json{{"meta", meta}});

    auto ws = f.api->workspace_snapshot();
    ASSERT_TRUE(ws);
    workspace::ImportedCollection c;
    c.name = "Merged";
    c.workspace_variables = {{"baseUrl", "https://theirs.test", true, false},
                             {"same", "1", true, false},
                             {"token", "s3cret", true, true},
                             {"fresh", "a", true, false},
                             {"fresh", "b", true, false}};
    imports::ImportPlan plan{*ws, "", std::move(c), std::nullopt};
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                     imports::apply_import(f.api, std::move(plan)), boost::asio::use_future);
    io.run();
    auto summary = fut.get();
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->workspace_variables, 2u);
    EXPECT_EQ(summary->environments, 0u);
    EXPECT_EQ(
        summary->warnings,
        (std::vector<std::string>{"Collection variables already in the workspace kept their value: baseUrl, fresh."}));

    const std::string file = f.slurp(root / "tavrel.yaml");
    EXPECT_NE(file.find("https://mine.test"), std::string::npos) << file;
    EXPECT_EQ(file.find("theirs.test"), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    Json vars = f.ok("workspace.current")["meta"]["variables"];
    ASSERT_EQ(vars.size(), 4u) << vars.dump();
    EXPECT_EQ(vars[2]["key"], "token");
    EXPECT_EQ(vars[2]["value"], "s3cret");  // from the secrets store
    EXPECT_EQ(vars[3]["key"], "fresh");
    EXPECT_EQ(vars[3]["value"], "a");

    // Nothing new: the count is 0 and the settings file is not written again.
    auto again_ws = f.api->workspace_snapshot();
    const auto written = fs::last_write_time(root / "tavrel.yaml");
    auto merged = imports::merge_collection_variables(*f.api, *again_ws, {{"same", "1", true, false}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->added, 0u);
    EXPECT_TRUE(merged->kept.empty());
    EXPECT_EQ(fs::last_write_time(root / "tavrel.yaml"), written);
}

}  // namespace
}  // namespace tavrel::api
