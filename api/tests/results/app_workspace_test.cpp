#include <gtest/gtest.h>

#include "api/results/app.hpp"
#include "api/results/catalog.hpp"
#include "api/results/console.hpp"
#include "api/results/imports.hpp"
#include "api/results/text_tools.hpp"
#include "api/results/workspace.hpp"

namespace tavrel::api::results {
namespace {

std::string text(const Json& v) { return v.dump(); }

TEST(AppJson, TokenPreviewMasksTheToken) {
    struct Case {
        std::string_view token, preview;
    };
    constexpr Case cases[] = {
        {"", "••••••"},
        {"abcdefghijkl", "••••••"},               // 12 characters
        {"abcdefghijklm", "abcdef…jklm"},         // 13 characters
        {"0123456789abcdefghij", "012345…ghij"},  // 20 characters show 10
        {"ééééééxxxüüüü", "éééééé…üüüü"},         // characters, not bytes
        {"ab\xff"
         "defghijklmn",
         "ab\xff"
         "def…klmn"},  // a stray byte counts as one character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(token_preview(c.token), c.preview);
    }
}

TEST(AppJson, EmptyTokenStatusAndAppFacts) {
    EXPECT_EQ(text(rec::to_value(TokenStatus{})),
              R"({"hasToken":false,"tokenPreview":null,"expiresAt":null,"scope":null,"hasRefreshToken":false})");
    AppInfo info;
    info.version = "1.0.0";
    info.data_dir = "/d";
    info.dynamic_catalog = {{"$guid", "IDs", "A UUID.", "x", ""}};
    EXPECT_EQ(text(rec::to_value(info)),
              R"({"version":"1.0.0","build":null,"dataDir":"/d","platform":"linux","dynamicVariables":[],)"
              R"("dynamicCatalog":[{"name":"$guid","group":"IDs","description":"A UUID.","example":"x","args":""}],)"
              R"("cliPath":null,"cliOnPath":false})");
}

TEST(WorkspaceJson, ViewTreeAndVariableRows) {
    WorkspaceView view;
    view.path = "/w";
    view.meta.id = "w1";
    view.meta.name = "W";
    Json v = rec::to_value(view);
    EXPECT_EQ(text(v), R"({"path":"/w","meta":{"version":1,"id":"w1","name":"W"},"tree":[],"environments":[],)"
                       R"("activeEnvironment":null})");

    workspace::TreeNode folder;
    folder.kind = workspace::TreeNode::Kind::folder;
    folder.path = "users";
    folder.name = "users";
    workspace::TreeNode request;
    request.path = "users/get.yaml";
    request.name = "get";
    request.method = "GET";
    request.request_kind = workspace::RequestKind::http;
    folder.children.push_back(request);
    view.tree = {folder};
    view.environments = {{"dev", {"Dev", {{"k", "v", false, true}}}}};
    view.active_environment = "dev";
    v = rec::to_value(view);
    EXPECT_EQ(text(v["tree"]), R"([{"kind":"folder","path":"users","name":"users","seq":0,"children":[)"
                               R"({"kind":"request","path":"users/get.yaml","name":"get","seq":0,"method":"GET",)"
                               R"("requestKind":"http","children":[]}]}])");
    EXPECT_EQ(
        text(v["environments"]),
        R"([{"id":"dev","environment":{"name":"Dev","variables":[{"key":"k","value":"v","enabled":false,"secret":true}]}}])");
    EXPECT_EQ(v["activeEnvironment"], "dev");

    EXPECT_EQ(text(rec::to_value(VariableInfo{"k", "v", VariableSource::globals, false, false})),
              R"({"key":"k","value":"v","source":"globals","secret":false,"local":false})");
    EXPECT_EQ(text(rec::to_value(LocalValueEntry{LocalScope::workspace, std::nullopt, "k", "v"})),
              R"({"scope":"workspace","environmentId":null,"key":"k","value":"v"})");
}

TEST(ConsoleJson, LogAndExchangeItems) {
    ConsoleRecord log{1, 1700, ConsoleSource::runner, std::nullopt, ConsoleLog{LogLevel::error, "boom"}};
    EXPECT_EQ(
        text(rec::to_value(log)),
        R"({"id":1,"at":1700,"source":"runner","request":null,"item":{"type":"log","level":"error","message":"boom"}})");
    ConsoleExchange ex{"http",    "GET",        "u",          std::nullopt, std::nullopt,
                       "refused", std::nan(""), std::nullopt, std::nullopt};
    EXPECT_EQ(text(rec::to_value(ConsoleItem{ex})),
              R"({"type":"exchange","protocol":"http","method":"GET","url":"u","status":null,"statusText":null,)"
              R"("error":"refused","durationMs":null,"size":null,"origin":null})");
    // The item reads back by its tag.
    auto back = rec::from_value<ConsoleRecord>(rec::to_value(log));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, log);
}

TEST(CatalogJson, OptionalPartsAreLeftOut) {
    CatalogEntry e;
    e.id = "x";
    e.category = CatalogCategory::dev_tools;
    e.source = CatalogDownload{"https://d/spec.json", {}, {}, {}, {}, {}, {}};
    Json v = rec::to_value(e);
    EXPECT_FALSE(v.contains("license"));
    EXPECT_FALSE(v.contains("first"));
    EXPECT_EQ(v["category"], "devTools");
    EXPECT_EQ(text(v["source"]), R"({"type":"download","url":"https://d/spec.json"})");
    e.license = CatalogLicense{"MIT", ""};
    e.first = "GET /models";
    v = rec::to_value(e);
    EXPECT_EQ(text(v["license"]), R"({"name":"MIT"})");
    EXPECT_EQ(v["first"], "GET /models");
    CatalogGraphql g;
    g.url = "https://g";
    EXPECT_EQ(text(rec::to_value(CatalogSource{g})),
              R"({"type":"graphql","url":"https://g","query":"","auth":{"type":"inherit"}})");
}

TEST(ImportJson, OpenIsLeftOutWithoutARequestToOpen) {
    CatalogImportResult r;
    r.summary.name = "n";
    Json v = rec::to_value(r);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(v.contains("summary"));
    r.open = "a/b.yaml";
    EXPECT_EQ(rec::to_value(r)["open"], "a/b.yaml");
    SpecUpdateResult s;
    s.unchanged = 4;
    s.removed = {{"getUser", "Get user", std::nullopt, {}, {"docs"}}};
    EXPECT_EQ(text(rec::to_value(s)),
              R"({"added":[],"changed":[],"removed":[{"operation":"getUser","name":"Get user","path":null,"fields":[],)"
              R"("kept":["docs"]}],"restored":[],"unchanged":4,"variables":[],"warnings":[],"applied":false})");
}

TEST(TextToolJson, GroupsThatTookNoPartAreNull) {
    RegexTestResult r;
    r.pattern = "(?i)(a)|(b)";
    r.group_names = {std::nullopt, "second"};
    r.matches = {{0, 1, "a", {RegexGroup{0, 1, "a"}, std::nullopt}}};
    r.count = 1;
    r.capture = "a";
    EXPECT_EQ(text(rec::to_value(r)),
              R"x({"pattern":"(?i)(a)|(b)","groupNames":[null,"second"],"matches":[{"start":0,"end":1,"text":"a",)x"
              R"x("groups":[{"start":0,"end":1,"text":"a"},null]}],"count":1,"countCapped":false,"capture":"a"})x");
    JsonDiffResult d;
    d.differences = {{"$.a", DifferenceKind::added, std::nullopt, "1"}};
    d.added = 1;
    EXPECT_EQ(text(rec::to_value(d)),
              R"({"differences":[{"path":"$.a","kind":"added","left":null,"right":"1"}],"added":1,"removed":0,)"
              R"("changed":0,"cut":false})");
}

}  // namespace
}  // namespace tavrel::api::results
