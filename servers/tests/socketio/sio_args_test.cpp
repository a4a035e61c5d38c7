// Argument templates, the served path and the rule checks of the Socket.IO mock.
#include <gtest/gtest.h>

#include "servers/socketio/socketio.hpp"

namespace tavrel::servers::socketio {
namespace {

TEST(SocketIoArgs, TemplatesRenderEventTagsAsJsonTexts) {
    const SioEvent chat{"chat", {Json(1), Json("x")}};
    struct Case {
        std::string_view text;
        const SioEvent* event;
        std::string expected;  // the argument list as compact JSON, or the error's start
    };
    const Case cases[] = {
        {"[{{event.name}}, {{event.args }}, {{event.arg1}}, {{event.arg7}}]", &chat, R"(["chat",[1,"x"],"x",null])"},
        {"{{event.arg+0}}", &chat, "[1]"},
        {"{\"n\": {{event.arg0}}}", &chat, R"([{"n":1}])"},
        // A number past any argument, also past a 64-bit one, names none; digits followed by
        // anything else are no argument tag at all.
        {"{{event.arg18446744073709551615}}", &chat, "[null]"},
        {"{{event.arg18446744073709551616}}", &chat, "[null]"},
        {"\"{{event.arg18446744073709551616x}}\"", &chat, R"(["{{event.arg18446744073709551616x}}"])"},
        {"\"{{event.arg1x}}\"", &chat, R"(["{{event.arg1x}}"])"},
        {"", &chat, "[]"},
        {"  \n", nullptr, "[]"},
        {"5", nullptr, "[5]"},
        {"[1, 2]", nullptr, "[1,2]"},
        {"{", nullptr, "The arguments are not valid JSON: "},
        // Without an event the tag is an ordinary placeholder; it stays as written.
        {"\"{{event.name}}\"", nullptr, R"(["{{event.name}}"])"},
        // A blank behind the braces is no event tag.
        {"\"{{ event.name}}\"", &chat, R"(["{{ event.name}}"])"},
        // The replacement brings its own quotes.
        {"\"{{event.name}}\"", &chat, "The arguments are not valid JSON: "},
    };
    for (const auto& c : cases) {
        const auto out = render_socketio_args(c.text, c.event, {});
        if (out) EXPECT_EQ(Json(*out).dump(), c.expected) << c.text;
        else EXPECT_TRUE(out.error().starts_with(c.expected)) << c.text << ": " << out.error();
    }
}

TEST(SocketIoArgs, ServedPathDropsBlanksAndSlashes) {
    for (const auto* p : {"/socket.io/", "socket.io", "//socket.io//", " /socket.io "})
        EXPECT_EQ(served_sio_path(p), "/socket.io") << p;
    EXPECT_EQ(served_sio_path(""), "/");
    EXPECT_EQ(served_sio_path("/a/b/"), "/a/b");
}

TEST(SocketIoArgs, RuleProblemsNameEnabledRulesWhosePatternDoesNotCompile) {
    using workspace::MatchKind;
    auto make = [](MatchKind kind, std::string pattern, bool enabled = true) {
        workspace::SocketIoRule r;
        r.match = kind;
        r.pattern = std::move(pattern);
        r.enabled = enabled;
        return r;
    };
    const auto problems = socketio_rule_problems({make(MatchKind::contains, "(["), make(MatchKind::regex, "(["),
                                                  make(MatchKind::regex, "([", false), make(MatchKind::json, "$.a"),
                                                  make(MatchKind::json, "$[")});
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[0].starts_with("Rule 2: ")) << problems[0];
    EXPECT_TRUE(problems[1].starts_with("Rule 5: ")) << problems[1];
}

TEST(SocketIoArgs, SessionIdsAreTwentyUrlSafeCharacters) {
    const auto a = new_sio_session_id();
    const auto b = new_sio_session_id();
    EXPECT_EQ(a.size(), 20u);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tavrel::servers::socketio
