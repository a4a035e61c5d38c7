// The Postman import on one collection written in formats 2.1, 2.0 and 1 (fixtures/postman):
// all three must give the same folders, requests, variables and auth; the details of each part
// are checked once on the 2.1 form.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/record/record.hpp"
#include "formats/detect/document.hpp"
#include "formats/postman/import.hpp"
#include "formats/postman/value_text.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::postman {
namespace {

namespace fs = std::filesystem;
using workspace::ImportedCollection;
using workspace::ImportedItem;

fs::path fixtures() { return fs::absolute(fs::path(__FILE__)).parent_path().parent_path() / "fixtures" / "postman"; }

std::string read(const std::string& name) {
    std::ifstream in(fixtures() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Json items_value(const std::vector<ImportedItem>& items) {
    Json out = Json::array();
    for (const auto& i : items) {
        if (i.kind == ImportedItem::Kind::folder)
            out.push_back(Json{{"folder", rec::to_value(i.folder)}, {"items", items_value(i.children)}});
        else out.push_back(rec::to_value(i.request));
    }
    return out;
}

Json collection_value(const ImportedCollection& c) {
    return Json{{"name", c.name},
                {"auth", rec::to_value(c.auth)},
                {"pre", c.pre_request},
                {"post", c.post_response},
                {"docs", c.docs},
                {"items", items_value(c.items)},
                {"variables", rec::to_value(c.variables)}};
}

const workspace::Request& request_at(const ImportedCollection& c, std::initializer_list<std::size_t> path) {
    const std::vector<ImportedItem>* items = &c.items;
    const ImportedItem* item = nullptr;
    for (auto i : path) {
        item = &items->at(i);
        items = &item->children;
    }
    return item->request;
}

TEST(PostmanImport, AllFormatsImportAlike) {
    auto v21 = import_postman_collection(read("shop.v21.json"));
    ASSERT_TRUE(v21) << v21.error();
    for (std::string name : {"shop.v20.json", "shop.v1.json"}) {
        SCOPED_TRACE(name);
        const std::string text = read(name);
        EXPECT_EQ(detect::detect_document_kind(text), detect::DocumentKind::postman_collection);
        auto other = import_postman_collection(text);
        ASSERT_TRUE(other) << other.error();
        EXPECT_EQ(collection_value(*other), collection_value(*v21));
    }
}

TEST(PostmanImport, RequestsFoldersAndCredentials) {
    auto c = import_postman_collection(read("shop.v21.json"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Shop");
    EXPECT_EQ(c->docs, "Shop API");
    EXPECT_EQ(c->pre_request, "pm.variables.set('x', 1);");

    // Credentials became secret collection variables; the auth settings name them.
    const auto& key = std::get<workspace::ApiKeyAuth>(c->auth);
    EXPECT_EQ(key.key, "X-Api-Key");
    EXPECT_EQ(key.value, "{{apiKey}}");
    const auto& folder = c->items.at(0);
    ASSERT_EQ(folder.kind, ImportedItem::Kind::folder);
    EXPECT_EQ(folder.folder.name, "Catalog");
    EXPECT_EQ(folder.folder.docs, "Items");
    EXPECT_EQ(std::get<workspace::BasicAuth>(folder.folder.auth), (workspace::BasicAuth{"ann", "{{basicPassword}}"}));
    std::vector<workspace::Variable> vars = {{"base", "http://127.0.0.1:1", true, false},
                                             {"token", "s3cr3t-token", true, true},
                                             {"apiKey", "k-123456", true, true},
                                             {"basicPassword", "pa ss", true, true}};
    EXPECT_EQ(c->variables, vars);
    // A reference stays a reference: no second variable for "{{token}}".
    EXPECT_EQ(std::get<workspace::BearerAuth>(request_at(*c, {1}).auth).token, "{{token}}");

    const auto& list = request_at(*c, {0, 0});
    EXPECT_EQ(list.url, "{{base}}/items?page=2&q=a+b");
    EXPECT_EQ(list.disabled_params, (std::vector<workspace::KeyValue>{{"size", "10", false, ""}}));
    EXPECT_EQ(list.headers.at(1).enabled, false);
    EXPECT_TRUE(std::holds_alternative<workspace::InheritAuth>(list.auth));

    const auto& get = request_at(*c, {0, 1});
    EXPECT_EQ(get.url, "{{base}}/items/:id");
    EXPECT_EQ(get.path_params, (std::vector<workspace::KeyValue>{{"id", "42", true, ""}}));
    EXPECT_EQ(get.scripts.post_response, "pm.test('ok', () => pm.response.to.have.status(200));");

    const auto& create = request_at(*c, {1});
    EXPECT_EQ(create.method, "POST");
    EXPECT_EQ(create.body.type, workspace::BodyType::json);
    EXPECT_EQ(create.body.text, "{\"name\": \"tea\"}");
    EXPECT_EQ(create.docs, "Creates one");

    const auto& login = request_at(*c, {2});
    EXPECT_TRUE(std::holds_alternative<workspace::NoAuth>(login.auth));
    EXPECT_EQ(login.body.type, workspace::BodyType::form_urlencoded);
    EXPECT_EQ(login.body.form.at(1).value, "p&w d");
    EXPECT_FALSE(login.body.form.at(2).enabled);

    const auto& upload = request_at(*c, {3});
    EXPECT_EQ(upload.body.type, workspace::BodyType::multipart);
    EXPECT_TRUE(upload.body.multipart.at(1).file);
    EXPECT_EQ(upload.body.multipart.at(1).value, "cat.bin");

    const auto& query = request_at(*c, {4});
    EXPECT_EQ(query.body.type, workspace::BodyType::graphql);
    EXPECT_EQ(query.body.graphql.query, "{ items { id } }");
    EXPECT_EQ(query.body.graphql.variables, "{\"n\": 1}");

    const std::vector<std::string> warnings = {
        "Scripts were kept as written: those of 1 request and 1 folder run when the requests are sent",
        "1 saved response was not imported"};
    EXPECT_EQ(c->warnings, warnings);
}

TEST(PostmanImport, EveryAuthKind) {
    // Each kind's settings as format 2.0 keeps them; the credential lands in a secret variable.
    struct Case {
        std::string_view type;
        Json settings;
        std::string_view secret_name;
        std::string_view ours;
    };
    const std::vector<Case> cases = {
        {"digest", {{"username", "u"}, {"password", "dpw1"}}, "digestPassword", "digest"},
        {"ntlm", {{"username", "u"}, {"password", "npw1"}, {"domain", "D"}}, "ntlmPassword", "ntlm"},
        {"awsv4",
         {{"accessKey", "AK"}, {"secretKey", "SK1"}, {"region", "r"}, {"service", "s3"}},
         "awsSecretKey",
         "awsSigV4"},
        {"oauth1",
         {{"consumerKey", "ck"}, {"consumerSecret", "cs1"}, {"signatureMethod", "HMAC-SHA256"}},
         "oauth1ConsumerSecret",
         "oauth1"},
        {"oauth2",
         {{"grant_type", "password_credentials"}, {"accessTokenUrl", "https://t"}, {"clientSecret", "c1"}},
         "oauth2ClientSecret",
         "oauth2"},
        {"hawk", {{"authId", "id"}, {"authKey", "hk1"}, {"algorithm", "sha1"}}, "hawkKey", "hawk"},
        {"edgegrid",
         {{"clientToken", "ct"}, {"clientSecret", "es1"}, {"accessToken", "at"}},
         "edgeGridAccessToken",
         "akamaiEdgeGrid"},
        {"jwt", {{"algorithm", "HS384"}, {"secret", "js1"}, {"addTokenTo", "queryParam"}}, "jwtSecret", "jwt"},
        {"asap", {{"alg", "RS512"}, {"iss", "i"}, {"privateKey", "pk1"}}, "asapPrivateKey", "asap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type));
        Json doc = {
            {"info",
             {{"name", "A"}, {"schema", "https://schema.getpostman.com/json/collection/v2.0.0/collection.json"}}},
            {"item", Json::array({{{"name", "r"},
                                   {"request",
                                    {{"url", "https://a.test"},
                                     {"auth", {{"type", c.type}, {std::string(c.type), c.settings}}}}}}})}};
        auto imported = import_postman_document(doc);
        ASSERT_TRUE(imported) << imported.error();
        const auto& auth = imported->items.at(0).request.auth;
        const Json value = rec::to_value(auth);
        EXPECT_EQ(value.value("type", ""), c.ours);
        ASSERT_FALSE(imported->variables.empty());
        EXPECT_EQ(imported->variables.back().key, c.secret_name);
        EXPECT_TRUE(imported->variables.back().secret);
        EXPECT_EQ(value.dump().find(imported->variables.back().value), std::string::npos) << value.dump();
    }
    const auto jwt = import_postman_document(Json{
        {"info", {{"name", "A"}}},
        {"item",
         Json::array(
             {{{"name", "r"},
               {"request",
                {{"url", "u"},
                 {"auth", {{"type", "jwt"}, {"jwt", {{"algorithm", "HS384"}, {"addTokenTo", "queryParam"}}}}}}}}})}});
    const auto& j = std::get<workspace::JwtConfig>(jwt->items.at(0).request.auth);
    EXPECT_EQ(j.algorithm, workspace::JwtAlgorithm::hs384);
    EXPECT_EQ(j.location, workspace::AuthLocation::query);
}

// Folders nest 31 deep; a folder below the 31st is left out, with a warning naming it.
TEST(PostmanImport, FoldersNestUpToTheLimitAndNoDeeper) {
    auto nest = [](int folders) {
        Json items = Json::array({{{"name", "r"}, {"request", {{"method", "GET"}, {"url", "http://127.0.0.1/"}}}}});
        for (int k = folders; k >= 1; --k) items = Json::array({{{"name", "f" + std::to_string(k)}, {"item", items}}});
        return Json{{"info", {{"name", "Deep"}}}, {"item", items}};
    };
    for (const int folders : {31, 32}) {
        SCOPED_TRACE(folders);
        auto c = import_postman_document(nest(folders));
        ASSERT_TRUE(c) << c.error();
        const std::vector<ImportedItem>* level = &c->items;
        for (int k = 1; k <= 31; ++k) {
            ASSERT_EQ(level->size(), 1u) << "f" << k;
            ASSERT_EQ(level->front().kind, ImportedItem::Kind::folder);
            EXPECT_EQ(level->front().folder.name, "f" + std::to_string(k));
            level = &level->front().children;
        }
        if (folders == 31) {
            ASSERT_EQ(level->size(), 1u);
            EXPECT_EQ(level->front().request.name, "r");
            EXPECT_EQ(c->warnings, std::vector<std::string>{});
        } else {
            EXPECT_TRUE(level->empty());
            EXPECT_EQ(c->warnings, std::vector<std::string>{"The folder \"f32\" is nested too deep and was left out"});
        }
    }
}

// A version 1 collection's folders are followed 33 levels down: the 33rd folder is kept, empty, and
// what it holds is not followed; its request, named by no order that was followed, stays at the top.
TEST(PostmanImport, Version1FoldersAreFollowedUpToTheLimit) {
    // A chain of `folders` folders, each holding the next and one request.
    auto chain = [](int folders) {
        Json fs = Json::array();
        Json rs = Json::array();
        for (int k = 1; k <= folders; ++k) {
            const std::string n = std::to_string(k);
            Json sub = k < folders ? Json::array({"f" + std::to_string(k + 1)}) : Json::array();
            fs.push_back({{"id", "f" + n}, {"name", "f" + n}, {"folders_order", sub}, {"order", {"r" + n}}});
            rs.push_back({{"id", "r" + n}, {"name", "r" + n}, {"method", "GET"}, {"url", "http://127.0.0.1/" + n}});
        }
        return Json{{"name", "Deep"}, {"folders", fs}, {"folders_order", {"f1"}}, {"requests", rs}};
    };
    struct Case {
        int folders;
        int shown;                     // folders in the converted tree
        std::vector<std::string> top;  // names at the top, in order
    };
    const Case cases[] = {
        {32, 32, {"f1"}},
        {33, 33, {"f1", "r33"}},
        {34, 33, {"f1", "r33", "r34"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folders);
        std::vector<std::string> warnings;
        const Json v2 = postman_v1_to_v2(chain(c.folders), warnings);
        std::vector<std::string> top;
        for (const auto& item : v2["item"]) top.push_back(item["name"]);
        EXPECT_EQ(top, c.top);
        const Json* level = &v2["item"][0];
        for (int k = 1; k < c.shown; ++k) {
            ASSERT_EQ((*level)["name"], "f" + std::to_string(k));
            const auto& items = (*level)["item"];
            ASSERT_EQ(items.size(), 2u);  // the next folder, then the request
            EXPECT_EQ(items[1]["name"], "r" + std::to_string(k));
            level = &items[0];
        }
        EXPECT_EQ((*level)["name"], "f" + std::to_string(c.shown));
        EXPECT_EQ((*level)["item"].size(), c.shown == c.folders && c.shown < 33 ? 1u : 0u);
    }
}

TEST(PostmanImport, RefusalsAndEnvironments) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {R"({"info": {"name": "x", "schema": "https://schema.getpostman.com/json/collection/v3.0.0/c.json"}, "item": []})",
         "Unrecognized collection schema 'https://schema.getpostman.com/json/collection/v3.0.0/c.json'"},
        {read("env.json"), "This is a Postman environment, not a collection: import it as an environment"},
        {R"({"openapi": "3.0.0"})", "Not a Postman collection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto r = import_postman_collection(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_TRUE(import_postman_collection("{oops").error().starts_with("Not a Postman collection: "));

    const std::string env_text = read("env.json");
    EXPECT_EQ(detect::detect_document_kind(env_text), detect::DocumentKind::postman_environment);
    auto env = parse_postman_environment(env_text);
    ASSERT_TRUE(env) << env.error();
    EXPECT_EQ(env->name, "Staging");
    std::vector<workspace::Variable> entries = {{"base", "https://staging.test", true, false},
                                                {"password", "hunter22", true, true},
                                                {"old", "x", false, false}};
    EXPECT_EQ(env->entries, entries);
    EXPECT_FALSE(parse_postman_environment(read("shop.v21.json")));
}

// Each item setting the import leaves out is named once, on an item or on its request.
TEST(PostmanImport, EachSettingLeftOutIsNamed) {
    auto c = import_postman_collection(R"({
  "info": {"name": "x", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "item": [
    {"name": "a", "protocolProfileBehavior": {"followRedirects": false},
     "request": {"method": "GET", "url": "http://127.0.0.1:1/a", "proxy": {"host": "p"}}},
    {"name": "b", "certificate": {"name": "c"}, "request": {"method": "GET", "url": "http://127.0.0.1:1/b"}},
    {"name": "c", "proxy": {"host": "p"}, "request": {"method": "GET", "url": "http://127.0.0.1:1/c"}}
  ]})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->warnings, (std::vector<std::string>{"The \"certificate\" settings were not imported",
                                                     "The \"protocolProfileBehavior\" settings were not imported",
                                                     "The \"proxy\" settings were not imported"}));
}

TEST(PostmanImport, JsonValueAsText) {
    EXPECT_EQ(json_value_as_text(Json()), "");
    EXPECT_EQ(json_value_as_text(Json("a \"b\"")), "a \"b\"");
    EXPECT_EQ(json_value_as_text(Json(3.0)), "3.0");
    EXPECT_EQ(json_value_as_text(Json(1e21)), "1e21");  // the shortest form, no "+"
    EXPECT_EQ(json_value_as_text(Json(2.5e-7)), "2.5e-7");
    EXPECT_EQ(json_value_as_text(Json(-7)), "-7");
    EXPECT_EQ(json_value_as_text(Json(true)), "true");
    EXPECT_EQ(json_value_as_text(Json::parse(R"({"a": [1, "x"]})")), R"({"a":[1,"x"]})");
}

}  // namespace
}  // namespace tavrel::formats::postman
