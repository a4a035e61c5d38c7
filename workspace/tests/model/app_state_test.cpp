#include "workspace/model/app_state.hpp"

#include <gtest/gtest.h>

namespace tavrel::workspace {
namespace {

TEST(LocalState, RoundTrips) {
    LocalState s;
    s.recent = {{"/w/a", "A", 1700000000000}, {"/w/\"b\"", "B\t", -5}};
    s.active_env.entries = {{"/w/a", "env-1"}, {"/w/b", ""}};
    s.last_workspace = "/w/a";
    EXPECT_EQ(LocalState{}.to_json_text(), R"({"recent":[],"activeEnv":{},"lastWorkspace":null})");
    for (const LocalState& state : {s, LocalState{}}) {
        auto back = LocalState::from_json_text(state.to_json_text());
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->state, state);
        EXPECT_TRUE(back->skipped.empty());
    }
}

TEST(LocalState, SkipsBadEntriesAndKeepsTheRest) {
    struct Case {
        std::string_view text;
        std::size_t recent;  // entries kept
        std::size_t envs;
        bool last;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {R"({"recent": [], "lastWorkspace": "/a"})", 0, 0, true, {}},
        {R"({"recent": [{"path":"/a","name":"A"}, ["/b","B",5]], "activeEnv": {"/b":"e"}, "lastWorkspace":"/b"})",
         1,
         1,
         true,
         {"recent[0]: missing field `openedAt` at line 1 column 36"}},
        {R"({"recent": [["/a","A"], {"path":"/b","name":"B","openedAt":-5,"pinned":true}]})",
         1,
         0,
         false,
         {"recent[0]: invalid length 2, expected struct RecentWorkspace with 3 elements at line 1 column 22"}},
        {R"({"recent": [{"path":"/a","name":"A","openedAt":1.7e12}]})",
         0,
         0,
         false,
         {"recent[0]: invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 53"}},
        {R"({"recent": null, "activeEnv": {"/a": "e"}})",
         0,
         1,
         false,
         {"recent: invalid type: null, expected a sequence at line 1 column 15"}},
        {R"({"activeEnv": {"/a": null, "/b": "x", "/b": "y"}, "lastWorkspace": 5})",
         0,
         1,
         false,
         {"activeEnv./a: invalid type: null, expected a string at line 1 column 25",
          "lastWorkspace: invalid type: integer `5`, expected a string at line 1 column 68"}},
        {R"({"activeEnv": null, "recent": [["/a","A",1]]})",
         1,
         0,
         false,
         {"activeEnv: invalid type: null, expected a map at line 1 column 18"}},
        {R"({"recent": [["/a","A",1]], "recent": []})",
         1,
         0,
         false,
         {"recent: duplicate field `recent` at line 1 column 36"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = LocalState::from_json_text(c.text);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->state.recent.size(), c.recent);
        EXPECT_EQ(r->state.active_env.entries.size(), c.envs);
        EXPECT_EQ(r->state.last_workspace.has_value(), c.last);
        EXPECT_EQ(r->skipped, c.skipped);
    }
    auto kept = LocalState::from_json_text(R"({"activeEnv": {"/b": "x", "/b": "y"}})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state.active_env.entries.front().second, "y");  // the later value
}

TEST(LocalState, FailsWholeOnlyForTextThatIsNotAStateObject) {
    for (std::string_view text : {"", "not json", R"({"recent": []} x)", "[]", R"({"recent": [{"path": "/a",)",
                                  R"({"recent": [{"path": 1 2}]})"}) {
        SCOPED_TRACE(text);
        auto r = LocalState::from_json_text(text);
        EXPECT_FALSE(r);
    }
}

TEST(RecentWorkspace, ListReadsAllOrNothing) {
    json::TextReader ok(R"([["/a","A",1],{"openedAt":2,"name":"B","path":"/b"}])");
    auto list = RecentWorkspace::list_from_json_text(ok);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_EQ(*list, (std::vector<RecentWorkspace>{{"/a", "A", 1}, {"/b", "B", 2}}));
    json::TextReader bad(R"([{"path":"/a","path":"/b"}])");
    auto dup = RecentWorkspace::list_from_json_text(bad);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `path`");
    json::TextReader four(R"([["/a","A",1,2]])");
    EXPECT_FALSE(RecentWorkspace::list_from_json_text(four));
}

}  // namespace
}  // namespace tavrel::workspace
