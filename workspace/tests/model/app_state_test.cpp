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
        EXPECT_EQ(*back, state);
    }
}

TEST(LocalState, ReadsAbsentKeysAsEmptyAndIgnoresUnknownOnes) {
    struct Case {
        std::string_view text;
        LocalState state;
    };
    const Case cases[] = {
        {"{}", {}},
        {R"({"lastWorkspace": "/w"})", {{}, {}, "/w"}},
        {R"({"recent": [], "lastWorkspace": null, "pinned": [1]})", {}},
        {R"({"recent": [{"path":"/b","name":"B","openedAt":-5,"pinned":true}, ["/a","A",1]]})",
         {{{"/b", "B", -5}, {"/a", "A", 1}}, {}, std::nullopt}},
        {R"({"activeEnv": {"/b": "x", "/b": "y"}})", {{}, {{{"/b", "y"}}}, std::nullopt}},  // the later value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = LocalState::from_json_text(c.text);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, c.state);
    }
}

// One entry that cannot be read fails the whole file: the caller starts from the empty state.
TEST(LocalState, FailsWholeForAnyValueThatIsNotAState) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"recent": [{"path":"/a","name":"A"}, ["/b","B",5]], "activeEnv": {"/b":"e"}, "lastWorkspace":"/b"})",
         "missing field `openedAt` at line 1 column 36"},
        {R"({"recent": [{"path":"/b","name":"B","openedAt":5}, ["/a","A"]]})",
         "invalid length 2, expected struct RecentWorkspace with 3 elements at line 1 column 61"},
        {R"({"recent": [{"path":"/a","name":"A","openedAt":1.7e12}]})",
         "invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 53"},
        {R"({"recent": null, "activeEnv": {"/a": "e"}})",
         "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"activeEnv": {"/a": null, "/b": "x"}})", "invalid type: null, expected a string at line 1 column 25"},
        {R"({"lastWorkspace": 5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"({"activeEnv": null, "recent": [["/a","A",1]]})", "invalid type: null, expected a map at line 1 column 18"},
        {R"({"recent": [["/a","A",1]], "recent": []})", "duplicate field `recent` at line 1 column 35"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = LocalState::from_json_text(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    for (std::string_view text : {"", "not json", R"({"recent": []} x)", "[]", R"({"recent": [{"path": "/a",)",
                                  R"({"recent": [{"path": 1 2}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LocalState::from_json_text(text));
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
