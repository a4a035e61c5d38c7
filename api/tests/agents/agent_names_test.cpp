// The name the app shows for an agent, member by member: each known client by its prefix, the
// control characters dropped from a raw name at each end of their ranges, and the 40-character cut
// counted in characters.
#include <gtest/gtest.h>

#include <string>

#include "api/session/agents.hpp"

namespace tavrel::api::agents {
namespace {

TEST(AgentNames, EachKnownClientByItsPrefix) {
    struct Case {
        std::string client;
        std::string shown;
    };
    const Case cases[] = {
        {"claude-code", "Claude Code"},
        {"claude", "Claude"},
        {"codex", "Codex"},
        {"Codex-CLI 0.9", "Codex"},
        {"gemini", "Gemini CLI"},
        {"gemini-cli", "Gemini CLI"},
        {"cursor", "Cursor"},
        {"Cursor-vscode", "Cursor"},
        {"antigravity", "Antigravity"},
        {"visual studio code", "VS Code"},
        {"vscode", "VS Code"},
        {"windsurf", "Windsurf"},
        {"Windsurf Next", "Windsurf"},
        {"zed", "Zed"},
        // A prefix one letter short is only a raw name.
        {"code", "code"},
        {"gemin", "gemin"},
        {"curso", "curso"},
        {"antigravit", "antigravit"},
        {"windsur", "windsur"},
        {"ze", "ze"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(session::display_name(c.client), c.shown);
    }
}

TEST(AgentNames, ControlCharactersAreDroppedAtEachEndOfTheirRanges) {
    struct Case {
        std::string client;
        std::string shown;
    };
    const Case cases[] = {
        {"a\x01z", "az"},
        {"a\x1fz", "az"},
        {"a z", "a z"},
        {"a~z", "a~z"},
        {"a\x7fz", "az"},
        {"a\xc2\x80z", "az"},
        {"a\xc2\x9fz", "az"},
        {"a\xc2\xa0z", "a\xc2\xa0z"},
        {"a\xc3\xa9z", "a\xc3\xa9z"},
        {"a\xffz", "az"},  // not UTF-8: the byte goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(session::display_name(c.client), c.shown);
    }
    // 40 characters are kept, whatever their bytes; a dropped control counts for none.
    std::string e40, e41;
    for (int i = 0; i < 40; ++i) e40 += "\xc3\xa9";
    e41 = e40 + "\xc3\xa9";
    EXPECT_EQ(session::display_name(e40), e40);
    EXPECT_EQ(session::display_name(e41), e40);
    EXPECT_EQ(session::display_name(std::string(39, 'x') + "\x7f" + "yz"), std::string(39, 'x') + "y");
}

}  // namespace
}  // namespace tavrel::api::agents
