#include "workspace/model/workspace_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"

namespace tavrel::workspace {
namespace workspace_settings_test {

using testsupport::parse;

struct Case {
    std::string input;
    std::string error;
};

TEST(WorkspaceMeta, FullSettingsRoundTrip) {
    WorkspaceMeta w;
    w.version = 7;
    w.id = "0b5c9a52-8d3e-4c7a-9d61-2f4b1e0c7a11";
    w.name = "Shop";
    w.variables = {{"base", "https://shop.test", true, false}, {"key", "k", false, true}};
    w.auth = BearerAuth{"t0k", "Bearer"};
    w.headers = {{"X-Team", "web", true, ""}};
    w.scripts = {"", "pm.test(1)"};
    w.docs = "# Shop";
    const Json v = w.to_value();
    EXPECT_EQ(
        v.dump(),
        R"({"version":7,"id":"0b5c9a52-8d3e-4c7a-9d61-2f4b1e0c7a11","name":"Shop",)"
        R"("variables":[{"key":"base","value":"https://shop.test"},{"key":"key","value":"k","enabled":false,"secret":true}],)"
        R"("auth":)" +
            Auth(BearerAuth{"t0k", "Bearer"}).to_value().dump() +
            R"x(,"headers":[{"key":"X-Team","value":"web"}],"scripts":{"postResponse":"pm.test(1)"},"docs":"# Shop"})x");
    auto back = WorkspaceMeta::from_value(v);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, w);
}

TEST(WorkspaceMeta, RootWritesNeitherNoneNorInheritAndReadsAbsentAuthAsNone) {
    for (Auth auth : {Auth(NoAuth{}), Auth(InheritAuth{})}) {
        SCOPED_TRACE(auth.type_name());
        WorkspaceMeta w{1, "w1", "Shop", {}, auth, {}, {}, ""};
        EXPECT_EQ(w.to_value().dump(), R"({"version":1,"id":"w1","name":"Shop"})");
        auto back = WorkspaceMeta::from_value(w.to_value());
        ASSERT_TRUE(back);
        EXPECT_TRUE(std::holds_alternative<NoAuth>(back->auth));
    }
    for (const char* input : {R"({"version":1,"id":"w1","name":"Shop"})", R"([1,"w1","Shop"])"}) {
        SCOPED_TRACE(input);
        auto w = WorkspaceMeta::from_value(parse(input));
        ASSERT_TRUE(w) << w.error().text();
        EXPECT_EQ(*w, (WorkspaceMeta{1, "w1", "Shop", {}, NoAuth{}, {}, {}, ""}));
    }
}

TEST(WorkspaceMeta, ReadingErrors) {
    const Case cases[] = {
        {R"({})", "missing field `version`"},
        {R"({"id":"w1","name":"Shop"})", "missing field `version`"},
        {R"({"version":1,"name":"Shop"})", "missing field `id`"},
        {R"({"version":1,"id":"w1"})", "missing field `name`"},
        {R"({"version":"1","id":"w1","name":"Shop"})", "invalid type: string \"1\", expected u32"},
        {R"({"version":1.0,"id":"w1","name":"Shop"})", "invalid type: floating point `1.0`, expected u32"},
        {R"([1,"w1"])", "invalid length 2, expected struct WorkspaceMeta with 8 elements"},
        {R"([1,"w1","Shop",[],{"type":"none"},[],{},"",0])", "invalid length 9, expected fewer elements in array"},
        {R"({"version":1,"id":"w1","name":"Shop","auth":null})",
         "invalid type: null, expected internally tagged enum Auth"},
        {R"({"version":1,"id":"w1","name":"Shop","variables":null})", "invalid type: null, expected a sequence"},
        {R"({"version":1,"id":"w1","name":"Shop","scripts":null})", "invalid type: null, expected struct Scripts"},
        {R"({"version":1,"id":"w1","name":"Shop","docs":null})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = WorkspaceMeta::from_value(parse(c.input));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(FolderMeta, EmptyFolderReadsDefaultsAndWritesNameAndSeq) {
    for (const char* input : {"{}", "[]", R"({"openapi":null})"}) {
        SCOPED_TRACE(input);
        auto f = FolderMeta::from_value(parse(input));
        ASSERT_TRUE(f) << f.error().text();
        EXPECT_EQ(*f, FolderMeta{});
        EXPECT_TRUE(std::holds_alternative<InheritAuth>(f->auth));
        EXPECT_EQ(f->to_value().dump(), R"({"name":"","seq":0})");
    }
}

TEST(FolderMeta, FullFolderRoundTripsWithItsOpenApiLink) {
    FolderMeta f;
    f.name = "Pets";
    f.seq = 3;
    f.auth = NoAuth{};  // switches off the parent's auth, so it is written
    f.headers = {{"Accept", "application/json", false, "old"}};
    f.scripts = {"log", ""};
    f.docs = "Pets API";
    f.openapi = OpenApiSource{"specs/pets.yaml", "https://pets.test/openapi.yaml", false, {{"pets"}, {}}, "oauth"};
    const Json v = f.to_value();
    EXPECT_EQ(v["openapi"].dump(), R"({"spec":"specs/pets.yaml","source":"https://pets.test/openapi.yaml",)"
                                   R"("validate":false,"only":{"tags":["pets"]},"scheme":"oauth"})");
    EXPECT_TRUE(v.contains("auth"));
    auto back = FolderMeta::from_value(v);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, f);

    auto spec_only = OpenApiSource::from_value(parse(R"({"spec":"specs/a.yaml","extra":1})"));
    ASSERT_TRUE(spec_only && *spec_only);
    EXPECT_TRUE((*spec_only)->validate);
    EXPECT_TRUE((*spec_only)->only.empty());
    EXPECT_EQ(rec::to_value(**spec_only).dump(), R"({"spec":"specs/a.yaml"})");
}

TEST(FolderMeta, ReadingErrors) {
    const Case cases[] = {
        {R"({"seq":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"docs":null})", "invalid type: null, expected a string"},
        {R"({"auth":null})", "invalid type: null, expected internally tagged enum Auth"},
        {R"({"openapi":{"source":"x"}})", "missing field `spec`"},
        {R"({"openapi":"specs/a.yaml"})", "invalid type: string \"specs/a.yaml\", expected struct OpenApiSource"},
        {R"({"openapi":{"spec":"a","only":{"paths":null}}})", "invalid type: null, expected a sequence"},
        {R"({"openapi":{"spec":"a","only":{"tags":[1]}}})", "invalid type: integer `1`, expected a string"},
        {R"(["a",0,{"type":"inherit"},[],{},"",null,1])", "invalid length 8, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = FolderMeta::from_value(parse(c.input));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(ImportSummary, WritesFolderPathAsNullAndLeavesOutAnAbsentEnvironment) {
    ImportSummary s{"Petstore", 12, 3, 1, 2, {}, std::nullopt, std::nullopt};
    EXPECT_EQ(s.to_value().dump(), R"({"name":"Petstore","requests":12,"folders":3,"environments":1,)"
                                   R"("workspaceVariables":2,"warnings":[],"folderPath":null})");
    s.warnings = {"Skipped a WebSocket item"};
    s.folder_path = "Petstore";
    s.environment_id = "env-1";
    EXPECT_EQ(s.to_value().dump(), R"({"name":"Petstore","requests":12,"folders":3,"environments":1,)"
                                   R"("workspaceVariables":2,"warnings":["Skipped a WebSocket item"],)"
                                   R"("folderPath":"Petstore","environmentId":"env-1"})");
}

}  // namespace workspace_settings_test
}  // namespace tavrel::workspace
