// The exact JSON the workspace, environment and variable methods answer: keys, their order and
// what is left out, as the front end reads them.
#include "api/tests/method_fixture.hpp"
#include "workspace/store/local_values.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;
using methods_testing::req;

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

struct Opened : Fixture {
    Opened() {
        ok("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "W"}});
        ok("folder.create", Json{{"parent", ""}, {"name", "users"}});
        ok("request.create", Json{{"parent", "users"}, {"request", req("get")}});
        env = ok("env.create",
                 Json{{"environment",
                       {{"name", "Dev"}, {"variables", Json::array({Json{{"key", "k"}, {"value", "v"}}})}}}})
                  .get<std::string>();
        ok("env.setActive", Json{{"id", env}});
    }
    std::string env;
};

TEST(ResultShapes, TheTreeWritesItsNodesThroughTheRecord) {
    Opened f;
    const Json tree = f.ok("workspace.tree");
    ASSERT_EQ(tree.size(), 1u);
    // A folder: no method, no request kind, no flags; children always written.
    EXPECT_EQ(keys(tree[0]), (std::vector<std::string>{"kind", "path", "name", "seq", "children"}));
    EXPECT_EQ(tree[0]["kind"], "folder");
    ASSERT_EQ(tree[0]["children"].size(), 1u);
    const Json& request = tree[0]["children"][0];
    EXPECT_EQ(keys(request),
              (std::vector<std::string>{"kind", "path", "name", "seq", "method", "requestKind", "children"}));
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["requestKind"], "http");
    EXPECT_EQ(request["children"], Json::array());
    // The view holds the same tree.
    EXPECT_EQ(f.ok("workspace.current")["tree"], tree);
}

TEST(ResultShapes, TheWorkspaceViewAndTheEnvironmentList) {
    Opened f;
    const Json view = f.ok("workspace.current");
    EXPECT_EQ(keys(view), (std::vector<std::string>{"path", "meta", "tree", "environments", "activeEnvironment"}));
    EXPECT_EQ(view["path"], (f.dir / "ws").string());
    EXPECT_EQ(view["activeEnvironment"], f.env);
    ASSERT_EQ(view["environments"].size(), 1u);
    EXPECT_EQ(view["environments"][0].dump(),
              R"({"id":")" + f.env + R"(","environment":{"name":"Dev","variables":[{"key":"k","value":"v"}]}})");
    EXPECT_EQ(f.ok("env.list"), view["environments"]);
    EXPECT_EQ(f.ok("workspace.reload"), view);
    EXPECT_EQ(f.ok("workspace.open", Json{{"path", (f.dir / "ws").string()}}), view);

    const Json recent = f.ok("workspace.recent");
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(keys(recent[0]), (std::vector<std::string>{"path", "name", "openedAt"}));
    EXPECT_TRUE(recent[0]["openedAt"].is_number_integer());
}

TEST(ResultShapes, VariableRows) {
    Opened f;
    const Json rows = f.ok("vars.list");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dump(), R"({"key":"k","value":"v","source":"environment","secret":false,"local":false})");
}

}  // namespace
}  // namespace tavrel::api
