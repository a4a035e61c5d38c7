#pragma once
// The rule a user writes as a match kind and a pattern, compiled once and asked for every message
// of a mock, a live connection or a wait: any, contains, exact, regex (searched, unanchored) or
// json (a selector with an optional == / != comparison, values compared as text).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "formats/match/json_selector.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/mock_replies.hpp"

namespace re2 {
class RE2;
}

namespace tavrel::formats::match {

class TextMatcher {
public:
    struct Any {};
    struct Contains {
        std::string needle;
    };
    struct Exact {
        std::string text;
    };
    struct Regex {
        std::shared_ptr<const re2::RE2> re;
    };
    struct Comparison {
        std::optional<std::string> expected;  // none stands for JSON null
        bool equals = true;
    };
    struct JsonRule {
        JsonSelector selector;
        std::optional<Comparison> comparison;
    };
    using Shape = std::variant<Any, Contains, Exact, Regex, JsonRule>;

    // The matcher, or an error text for the user (regex and json kinds only).
    static std::expected<TextMatcher, std::string> compile(workspace::MatchKind kind, std::string_view pattern);

    bool matches(std::string_view message) const;
    // The json kind's test on a value already parsed (a Socket.IO event's argument); none for the
    // other kinds.
    std::optional<bool> matches_json_value(const Json& value) const;
    const Shape& shape() const { return shape_; }

private:
    explicit TextMatcher(Shape shape) : shape_(std::move(shape)) {}
    Shape shape_;
};

// One precompiled entry per Socket.IO rule: none for any/contains/exact (tested on the rule's own
// pattern), a matcher for regex/json, or the compile error when the pattern is invalid.
struct InvalidMatcher {
    std::string error;
};
using SocketIoRuleMatcher = std::variant<std::monostate, TextMatcher, InvalidMatcher>;
std::vector<SocketIoRuleMatcher> compile_socketio_rule_matchers(const std::vector<workspace::SocketIoRule>& rules);

// A runnable message script of a live request with its label and its matcher (or compile error).
struct MessageScriptTrigger {
    workspace::MessageScript script;
    std::string label;
    std::expected<TextMatcher, std::string> matcher;
};
// Leaves out disabled scripts and those with a blank script text.
std::vector<MessageScriptTrigger> compile_message_scripts(const std::vector<workspace::MessageScript>& scripts);

// The human-readable label of a message script (its trimmed name, or one built from its rule).
std::string message_script_label(const workspace::MessageScript& script);

}  // namespace tavrel::formats::match
