#include "formats/match/text_matcher.hpp"

#include <gtest/gtest.h>

namespace tavrel::formats::match {
namespace {

using workspace::MatchKind;

struct Case {
    MatchKind kind;
    const char* pattern;
    std::string_view message;
    bool want;
};

TEST(TextMatcher, MatchesByKind) {
    using namespace std::string_view_literals;
    const Case cases[] = {
        {MatchKind::any, "ignored", "", true},
        {MatchKind::contains, "", "", true},
        {MatchKind::contains, "", "abc", true},
        {MatchKind::contains, "Ping", "ping", false},
        {MatchKind::contains, "in", "ping", true},
        {MatchKind::exact, "hello", "hello", true},
        {MatchKind::exact, "hello", "hello\r\n", true},
        {MatchKind::exact, "hello", "hello\n\n", true},
        {MatchKind::exact, "hello\n", "hello", true},
        {MatchKind::exact, "hello", " hello", false},
        {MatchKind::exact, "hello", "hello ", false},
        {MatchKind::regex, "a+", "baaa", true},
        {MatchKind::regex, "^a", "ba", false},
        {MatchKind::regex, "b\\x{FF}?",
         "\xff\xfe"
         "b"sv,
         true},
        {MatchKind::json, "$.type", R"({"type":"x"})", true},
        {MatchKind::json, "$.type", R"({"type":0})", true},
        {MatchKind::json, "$.type", R"({"type":false})", true},
        {MatchKind::json, "$.type", R"({"type":null})", false},
        {MatchKind::json, "$.type", "{}", false},
        {MatchKind::json, "$.type", "type: x", false},
        {MatchKind::json, "$.type", "{\"type\":1} trailing", false},
        {MatchKind::json, "$.type", "{\"type\":1}\r\n", true},
        {MatchKind::json, "$.type == 'chat'", R"({"type":"chat"})", true},
        {MatchKind::json, "$.type == \"chat\"", R"({"type":"chat"})", true},
        {MatchKind::json, "$.type == chat", R"({"type":"chat"})", true},
        {MatchKind::json, "$.type == chat", R"({"type":"chats"})", false},
        {MatchKind::json, "$.n == 1", R"({"n":1})", true},
        {MatchKind::json, "$.n == 1", R"({"n":1.0})", true},
        {MatchKind::json, "$.n == 1", R"({"n":"1"})", true},
        {MatchKind::json, "$.a == [1,2]", R"({"a":[1, 2]})", true},
        {MatchKind::json, "$.x == null", "{}", true},
        {MatchKind::json, "$.x == null", R"({"x":null})", true},
        {MatchKind::json, "$.x != null", R"({"x":0})", true},
        {MatchKind::json, "$.x != null", "{}", false},
        {MatchKind::json, "$.a != 1", "not json", false},
        {MatchKind::json, "$['a==b'] == 1", R"({"a==b":1})", true},
        {MatchKind::json, "$.a = 1", R"({"a = 1":0})", true},
        {MatchKind::json, "$.a = 1", R"({"a":1})", false},
        {MatchKind::json, "$.s ==", R"({"s":""})", true},
        {MatchKind::json, "$.s == ''", R"({"s":""})", true},
        {MatchKind::json, "$.s == '", R"({"s":"'"})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(std::string(c.message));
        auto m = TextMatcher::compile(c.kind, c.pattern);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->matches(c.message), c.want);
    }
}

// A pattern cut from a longer text ends where it ends: an "=" just past it makes no
// comparison.
TEST(TextMatcher, APatternIsReadToItsOwnEnd) {
    const std::string_view text = "$.a ==1";
    auto m = TextMatcher::compile(MatchKind::json, text.substr(0, 5));
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m->matches(R"({"a =":0})"));
    EXPECT_FALSE(m->matches(R"({"a":1})"));
}

TEST(TextMatcher, DeepMessagesAreNotJson) {
    auto m = TextMatcher::compile(MatchKind::json, "$");
    ASSERT_TRUE(m);
    std::string deep(100000, '[');
    EXPECT_FALSE(m->matches(deep + std::string(100000, ']')));
}

TEST(TextMatcher, CompileErrors) {
    auto re = TextMatcher::compile(MatchKind::regex, "(");
    ASSERT_FALSE(re);
    EXPECT_TRUE(re.error().starts_with("invalid regex: ")) << re.error();
    for (const char* p : {"", "== 1", "  != x"}) {
        auto j = TextMatcher::compile(MatchKind::json, p);
        ASSERT_FALSE(j) << p;
        EXPECT_EQ(j.error(), "give a JSON path, e.g. $.id");
    }
    EXPECT_EQ(TextMatcher::compile(MatchKind::json, "$..a == 1").error(),
              "'$..a ' is not a JSON path (wildcards and .. are not supported); use one like $.items[0].id");
}

TEST(TextMatcher, SocketIoRulesPrecompileRegexAndJsonOnly) {
    std::vector<workspace::SocketIoRule> rules(4);
    rules[0].match = MatchKind::contains;
    rules[0].pattern = "x";
    rules[1].match = MatchKind::regex;
    rules[1].pattern = "a+";
    rules[2].match = MatchKind::json;
    rules[2].pattern = "$..";
    rules[3].match = MatchKind::any;
    auto out = compile_socketio_rule_matchers(rules);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(out[0]));
    ASSERT_TRUE(std::holds_alternative<TextMatcher>(out[1]));
    EXPECT_TRUE(std::get<TextMatcher>(out[1]).matches("baa"));
    EXPECT_TRUE(std::holds_alternative<InvalidMatcher>(out[2]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(out[3]));
    EXPECT_TRUE(compile_socketio_rule_matchers({}).empty());
}

TEST(TextMatcher, MessageScriptLabels) {
    using workspace::MessageDirection;
    struct L {
        MessageDirection dir;
        const char* event;
        MatchKind match;
        const char* pattern;
        const char* want;
    };
    const L cases[] = {
        {MessageDirection::received, "", MatchKind::contains, "ping", "On a message containing \"ping\""},
        {MessageDirection::both, "", MatchKind::any, "", "On any message (sent or received)"},
        {MessageDirection::sent, "chat", MatchKind::regex, "^hi",
         "On the sent event \"chat\" with arguments matching /^hi/"},
        {MessageDirection::sent, "", MatchKind::any, "", "On any sent message"},
        {MessageDirection::received, " e ", MatchKind::contains, "", "On the event \"e\""},
        {MessageDirection::received, "", MatchKind::exact, "hi", "On the message \"hi\""},
        {MessageDirection::received, "e", MatchKind::exact, "hi", "On the event \"e\" with arguments exactly hi"},
        {MessageDirection::received, "", MatchKind::json, " $.a ", "On a JSON message where $.a"},
        {MessageDirection::both, "e", MatchKind::json, " $.a ",
         "On the event \"e\" with arguments where $.a (sent or received)"},
    };
    for (const auto& c : cases) {
        workspace::MessageScript s;
        s.direction = c.dir;
        s.event = c.event;
        s.match = c.match;
        s.pattern = c.pattern;
        EXPECT_EQ(message_script_label(s), c.want);
    }
}

TEST(TextMatcher, MessageScriptsLeaveOutWhatCannotRun) {
    std::vector<workspace::MessageScript> scripts(4);
    scripts[0].script = "log()";
    scripts[0].name = "  Named  ";
    scripts[1].script = "   ";
    scripts[2].script = "x";
    scripts[2].enabled = false;
    scripts[3].script = "y";
    scripts[3].match = MatchKind::regex;
    scripts[3].pattern = "(";
    auto out = compile_message_scripts(scripts);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].label, "Named");
    EXPECT_TRUE(out[0].matcher);
    EXPECT_EQ(out[1].script.script, "y");
    ASSERT_FALSE(out[1].matcher);
    EXPECT_TRUE(out[1].matcher.error().starts_with("invalid regex: "));
}

}  // namespace
TEST(TextMatcher, JsonValueTestOfAParsedValue) {
    struct ValueCase {
        MatchKind kind;
        const char* pattern;
        const char* value;  // JSON text of the value handed in
        std::optional<bool> want;
    };
    const ValueCase cases[] = {
        {MatchKind::any, "x", R"({"a":1})", std::nullopt},
        {MatchKind::contains, "a", R"("a")", std::nullopt},
        {MatchKind::exact, "a", R"("a")", std::nullopt},
        {MatchKind::regex, "a", R"("a")", std::nullopt},
        {MatchKind::json, "$.user.id == 7", R"({"user":{"id":7}})", true},
        {MatchKind::json, "$.user.id == 7", R"({"user":{"id":"7"}})", true},
        {MatchKind::json, "$.user.id == 7", R"({"user":{"id":"8"}})", false},
        {MatchKind::json, "$.user.id != 7", R"({"user":{"id":7}})", false},
        {MatchKind::json, "$.user.id != 7", R"({"user":{"id":"8"}})", true},
        {MatchKind::json, "$.user.id", R"({"user":{"id":null}})", false},
        {MatchKind::json, "$.user.id", R"({"user":{}})", false},
        {MatchKind::json, "$.user.id", R"({"user":{"id":0}})", true},
        {MatchKind::json, "$.user.id == null", R"({"user":{}})", true},
    };
    for (const auto& c : cases) {
        auto m = TextMatcher::compile(c.kind, c.pattern);
        ASSERT_TRUE(m) << c.pattern;
        EXPECT_EQ(m->matches_json_value(Json::parse(c.value)), c.want) << c.pattern << " on " << c.value;
        // The same test as on the message text, minus the parsing.
        if (c.want) EXPECT_EQ(m->matches(c.value), *c.want) << c.pattern << " on " << c.value;
    }
}

}  // namespace tavrel::formats::match
