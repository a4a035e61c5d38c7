// The three-way request merge with its own JSON comparison, the folder tree lookups, the
// catalogue's collection helpers and the one-slot document cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/catalog/collection.hpp"
#include "api/catalog/commands.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/spec_update/request_merge.hpp"
#include "api/imports/tree_lookup.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api {
namespace {

using spec_update::json_equal;
using spec_update::merge_request;
using workspace::Request;

TEST(JsonEqual, ComparesByKindMembersInAnyOrder) {
    struct Case {
        Json a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"({"a":1,"b":[1,2]})"), Json::parse(R"({"b":[1,2],"a":1})"), true},
        {Json::parse(R"([1,2])"), Json::parse(R"([2,1])"), false},
        {Json(std::uint64_t{1}), Json(std::int64_t{1}), false},
        {Json(1.0), Json(std::uint64_t{1}), false},
        {Json(std::int64_t{-3}), Json(std::int64_t{-3}), true},
        {Json(2.5), Json(2.5), true},
        {Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})"), false},
        {Json(nullptr), Json(nullptr), true},
        {Json("x"), Json("X"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
}

Request base() {
    Request r;
    r.name = "Get pet";
    r.method = "GET";
    r.url = "{{baseUrl}}/pets/{petId}";
    r.headers = {{"Accept", "application/json", true, ""}};
    r.docs = "Gets a pet.";
    r.openapi = workspace::OpenApiOperation{"GET /pets/{petId}", false};
    return r;
}

TEST(RequestMerge, KeepsEditsTheDocumentDidNotTouchAndTakesItsChanges) {
    Request old = base();
    Request updated = base();
    updated.url = "{{baseUrl}}/v2/pets/{petId}";
    updated.docs = "Gets one pet.";
    Request current = base();
    current.headers.push_back({"X-Trace", "1", true, ""});  // the user's edit; the document left headers alone
    current.body.type = workspace::BodyType::json;          // and one the document never had
    current.body.text = "{}";
    current.seq = 7;

    auto m = merge_request(current, &old, updated);
    EXPECT_EQ(m.fields, (std::vector<std::string>{"url", "docs"}));
    EXPECT_TRUE(m.kept.empty());
    EXPECT_EQ(m.request.url, "{{baseUrl}}/v2/pets/{petId}");
    EXPECT_EQ(m.request.docs, "Gets one pet.");
    EXPECT_EQ(m.request.headers.size(), 2u);
    EXPECT_EQ(m.request.body.text, "{}");
    EXPECT_EQ(m.request.seq, 7u);  // outside the nine members

    // Both changed the docs: the user's stay and the member is reported kept.
    current.docs = "My notes.";
    m = merge_request(current, &old, updated);
    EXPECT_EQ(m.fields, (std::vector<std::string>{"url"}));
    EXPECT_EQ(m.kept, (std::vector<std::string>{"docs"}));
    EXPECT_EQ(m.request.docs, "My notes.");

    // With the old version known, the auth follows the document like the other members.
    Request secured = base();
    secured.auth = workspace::BearerAuth{"{{token}}", "Bearer"};
    m = merge_request(base(), &old, secured);
    EXPECT_EQ(m.fields, (std::vector<std::string>{"auth"}));
    EXPECT_TRUE(std::holds_alternative<workspace::BearerAuth>(m.request.auth));
}

TEST(RequestMerge, RemovalsAndDeletionsFollowTheTable) {
    Request old = base();
    Request updated = base();
    updated.headers.clear();  // the document drops its headers
    Request untouched = base();
    auto m = merge_request(untouched, &old, updated);
    EXPECT_TRUE(m.request.headers.empty());
    EXPECT_EQ(m.fields, (std::vector<std::string>{"headers"}));

    Request edited = base();
    edited.headers[0].value = "text/plain";
    m = merge_request(edited, &old, updated);
    EXPECT_EQ(m.request.headers.size(), 1u);
    EXPECT_EQ(m.kept, (std::vector<std::string>{"headers"}));

    // A member the user deleted: kept deleted and reported when the document changed it, silent otherwise.
    Request deleted = base();
    deleted.docs.clear();
    Request docs_changed = base();
    docs_changed.docs = "New words.";
    m = merge_request(deleted, &old, docs_changed);
    EXPECT_EQ(m.request.docs, "");
    EXPECT_EQ(m.kept, (std::vector<std::string>{"docs"}));
    m = merge_request(deleted, &old, base());
    EXPECT_TRUE(m.kept.empty() && m.fields.empty());
}

TEST(RequestMerge, WithoutTheOldVersionTheDocumentWinsButAuthAndDocsStay) {
    Request current = base();
    current.headers = {{"X-Mine", "1", true, ""}};
    current.docs = "Mine.";
    current.auth = workspace::BearerAuth{"{{token}}", "Bearer"};
    Request updated = base();
    updated.method = "POST";
    updated.body.text = "{\"a\": 1}";
    updated.path_params = {{"petId", "1", true, ""}};
    updated.disabled_params = {{"q", "x", false, ""}};
    updated.param_descriptions = {{"petId", "The pet", true, ""}};
    auto m = merge_request(current, nullptr, updated);
    EXPECT_EQ(m.fields, (std::vector<std::string>{"method", "headers", "body", "pathParams", "disabledParams",
                                                  "paramDescriptions"}));
    EXPECT_TRUE(m.kept.empty());
    EXPECT_EQ(m.request.method, "POST");
    EXPECT_EQ(m.request.headers, updated.headers);
    EXPECT_EQ(m.request.body.text, updated.body.text);
    EXPECT_EQ(m.request.path_params, updated.path_params);
    EXPECT_EQ(m.request.disabled_params, updated.disabled_params);
    EXPECT_EQ(m.request.param_descriptions, updated.param_descriptions);
    EXPECT_EQ(m.request.docs, "Mine.");
    EXPECT_TRUE(std::holds_alternative<workspace::BearerAuth>(m.request.auth));
}

TEST(RequestsEqual, EveryMemberCounts) {
    Request a = base();
    Request b = base();
    EXPECT_TRUE(spec_update::requests_equal(a, b));
    b.seq = 1;
    EXPECT_FALSE(spec_update::requests_equal(a, b));
    b = base();
    a.examples.push_back({});
    b.examples.push_back({});
    b.examples[0].status = 201;
    EXPECT_FALSE(spec_update::requests_equal(a, b));
}

TEST(FolderLookup, FindsByOperationInAnyCaseThenByExactName) {
    auto dir = testsupport::make_temp_dir("tavrel-lookup");
    auto ws = workspace::Workspace::create(dir / "ws", "W");
    ASSERT_TRUE(ws) << ws.error().message;
    auto folder = ws->create_folder("", "API");
    ASSERT_TRUE(folder);
    Request named;
    named.name = "GET /pets";  // matches by name only, and comes first
    auto p1 = ws->create_request(*folder, named);
    // An unreadable request file is passed over.
    auto broken = ws->create_request(*folder, Request{.name = "Broken"});
    ASSERT_TRUE(p1 && broken);
    auto broken_file = workspace::resolve_request_file(*ws, *broken);
    ASSERT_TRUE(broken_file);
    ASSERT_TRUE(workspace::write_file_atomic(*broken_file, "name: [", false));
    auto sub = ws->create_folder(*folder, "pets");
    ASSERT_TRUE(sub);
    Request linked = base();
    linked.name = "List pets";
    linked.openapi = workspace::OpenApiOperation{"GET /pets", false};
    auto p2 = ws->create_request(*sub, linked);
    ASSERT_TRUE(p2);

    using imports::find_request_in_folder;
    EXPECT_EQ(find_request_in_folder(*ws, *folder, "get /PETS"), *p2);
    EXPECT_EQ(find_request_in_folder(*ws, *folder, "GET /pets"), *p1);  // the earlier one, by name
    EXPECT_EQ(find_request_in_folder(*ws, *folder, "list pets"), std::nullopt);
    EXPECT_EQ(find_request_in_folder(*ws, *p1, "GET /pets"), std::nullopt);  // a request is no folder
    std::filesystem::remove_all(dir);
}

TEST(CatalogCollection, BlankCredentialHeadersGoAndVariablesMerge) {
    workspace::ImportedCollection c;
    Request r = base();
    r.headers = {{"x-key", " ", true, ""}, {"X-Key", "set", true, ""}, {"Authorization", "", true, ""}};
    workspace::FolderMeta meta;
    meta.name = "tag";
    c.items.push_back(workspace::ImportedItem::make_folder(meta, {workspace::ImportedItem::make_request(r)}));
    catalog::catalog_auth_header(c.items, workspace::ApiKeyAuth{"X-Key", "{{k}}", workspace::AuthLocation::header});
    const auto& headers = c.items[0].children[0].request.headers;
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].value, "set");
    catalog::catalog_auth_header(c.items, workspace::BearerAuth{"{{t}}", "Bearer"});
    EXPECT_EQ(c.items[0].children[0].request.headers.size(), 1u);

    c.variables = {{"botToken", "", true, false}, {"host", "h", true, false}};
    c.warnings = {"No server URL: baseUrl is empty", "Other"};
    catalog::merge_catalog_variables(c, {"botToken", "listedOnly"},
                                     {{"host", "catalog", true, true}, {"listedOnly", "", true, false}});
    EXPECT_TRUE(c.variables[0].secret);
    EXPECT_EQ(c.variables[1].value, "catalog");
    EXPECT_TRUE(c.variables[1].secret);
    EXPECT_FALSE(c.variables[2].secret);  // named in secrets, but only a catalogue variable brings it
    catalog::set_base_url_variable(c, "http://localhost:1");
    EXPECT_EQ(c.variables[0].key, "baseUrl");
    EXPECT_EQ(c.warnings, std::vector<std::string>{"Other"});
    EXPECT_FALSE(catalog::carries_scripts(c));
    c.items[0].folder.scripts.pre_request = "pm.environment.set('a', 1)";
    EXPECT_TRUE(catalog::carries_scripts(c));
}

TEST(CatalogPreviewHelpers, CountsPathsAndPresentGroups) {
    Json doc =
        Json::parse(R"({"paths":{"/chat/completions":{"post":{},"parameters":[]},"/models":{"GET":{},"summary":"x"},
                                "/other":{"get":{}}}})");
    EXPECT_EQ(catalog::count_operations(doc, {"/chat/completions", "/models", "/missing"}), 2u);
    EXPECT_EQ(catalog::count_operations(doc, {"/models", "/models"}), 2u);
    EXPECT_EQ(catalog::count_operations(Json::array(), {"/models"}), 0u);
    EXPECT_EQ(catalog::present_groups({"issues", "pulls"}, {"repos", "issues"}), std::vector<std::string>{"issues"});
}

TEST(DocumentCache, OneFreshSlotSharedAndTakenOver) {
    using Clock = catalog::DocumentCache::Clock;
    Clock::time_point now{};
    catalog::DocumentCache cache([&] { return now; });
    cache.store("https://a.test/x", "A");
    now += std::chrono::milliseconds(899'900);
    ASSERT_TRUE(cache.get("https://a.test/x"));
    EXPECT_EQ(*cache.get("https://a.test/x"), "A");
    EXPECT_FALSE(cache.get("https://A.test/x"));  // addresses are compared byte for byte
    now += std::chrono::milliseconds(100);
    EXPECT_FALSE(cache.get("https://a.test/x"));  // 900 seconds: stale
    EXPECT_TRUE(cache.holds("https://a.test/x"));

    auto a = cache.store("https://a.test/x", std::string(1000, 'a'));
    cache.store("https://b.test/y", "B");
    EXPECT_FALSE(cache.get("https://a.test/x"));
    cache.forget("https://a.test/x");
    EXPECT_TRUE(cache.holds("https://b.test/y"));

    // Taken by its last holder: the very text, no copy; with another holder: an equal copy.
    auto b = cache.get("https://b.test/y");
    const char* bytes = a->data();
    std::string taken = cache.take("https://a.test/x", std::move(a));
    EXPECT_EQ(taken.data(), bytes);
    auto other = b;
    std::string copy = cache.take("https://b.test/y", std::move(b));
    EXPECT_EQ(copy, "B");
    EXPECT_EQ(*other, "B");
    EXPECT_FALSE(cache.holds("https://b.test/y"));
}

}  // namespace
}  // namespace tavrel::api
