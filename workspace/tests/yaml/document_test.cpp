// The one-line entries a request file is mostly made of are read without libyaml: for every
// text that way takes, the events, texts, styles and positions are libyaml's own, and every text
// it cannot read exactly as libyaml does is left to libyaml.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "workspace/yaml/parse_forms.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::yaml {
namespace {

std::string events_text(const Document& d) {
    std::string out;
    for (const auto& e : d.events()) {
        out += std::to_string(static_cast<int>(e.kind)) + "/" + std::to_string(static_cast<int>(e.style)) + "/" +
               std::to_string(static_cast<int>(e.tag_kind)) + " " + std::to_string(e.pos.line) + ":" +
               std::to_string(e.pos.column) + " a=" + std::to_string(e.a) + " b=" + std::to_string(e.b) +
               " tag=" + std::string(d.tag(e));
        if (e.kind == EventKind::scalar) out += " [" + std::string(d.text(e)) + "]";
        out += "\n";
    }
    if (d.pending_error()) out += "error: " + d.pending_error()->text() + "\n";
    if (d.more_documents()) out += "more documents\n";
    return out;
}

// The text reads without libyaml, as libyaml reads it.
void expect_same_as_libyaml(std::string_view text) {
    const auto quick = detail::parse_one_line_entries(text);
    ASSERT_TRUE(quick) << text;
    EXPECT_EQ(events_text(*quick), events_text(detail::parse_with_libyaml(text))) << text;
    EXPECT_EQ(events_text(Document::parse(text)), events_text(*quick)) << text;
}

TEST(OneLineEntries, ReadAsLibyamlReadsThem) {
    const std::string long_key(128, 'k');
    const std::string_view texts[] = {
        "name: R0\nseq: 0\nmethod: GET\nurl: '{{base}}/item/0'\n",
        "name: Get user by id\n",
        "name: a  b\n",  // inner runs of spaces stay
        "url: http://localhost:8080/a?b=c&d=e\n",
        "time: 12:30\n",
        "a: ''\n",
        "a: ' padded '\n",
        "a: 'it has: colon, # hash, \"quotes\" and {braces}'\n",
        "a: it's\n",
        "a: x[1]{2},3\n",
        "a: -1\n",
        "a: ~\n",
        "a: .5\n",
        "a: +3\n",
        "a: $x\n",
        "a: /path\n",
        "a: _x\n",
        "a: x#y\n",      // "#" only starts a comment after a space; still left to libyaml
        "a: b\na: c\n",  // a repeated key is the reader's matter
        "A_1: b\n",
    };
    for (auto text : texts) {
        if (text == "a: x#y\n") {
            EXPECT_FALSE(detail::parse_one_line_entries(text));
            continue;
        }
        expect_same_as_libyaml(text);
    }
    expect_same_as_libyaml(long_key + ": v\n");
}

TEST(OneLineEntries, LeaveEveryOtherFormToLibyaml) {
    const std::string too_long_key(129, 'k');
    const std::string_view texts[] = {
        "",
        "\n",
        "name: R0",           // no line end at the end
        "name: R0\r\n",       // a carriage return
        "name: R0 \n",        // a trailing space
        "name: R0 # note\n",  // a comment
        "name:R0\n",          // no space after the colon
        "name:  R0\n",        // two spaces after it
        "name:\n",            // a value on the next lines
        "name: \n",
        "name: a: b\n",  // a mapping in a value
        "name: a:\n",
        "name: \"R0\"\n",   // double quotes (escapes)
        "name: 'it''s'\n",  // a doubled quote
        "name: 'open\n",
        "name: 'a' \n",
        "name: 'a'b\n",
        "name: \tR0\n",
        "name: R\t0\n",
        "name: caf\xc3\xa9\n",  // beyond ASCII
        "name: '\xc3\xa9'\n",
        "\xef\xbb\xbfname: R0\n",  // a byte-order mark
        "---\nname: R0\n",
        "name: R0\n---\nname: R1\n",
        "name: R0\n\nseq: 1\n",  // an empty line
        "name: R0\n  seq: 1\n",  // an indented line
        " name: R0\n",
        "- a\n",
        "name: - a\n",
        "name: -\n",
        "name: [a]\n",
        "name: {a: b}\n",
        "name: &x a\n",
        "name: *x\n",
        "name: !t a\n",
        "name: |\n  a\n",
        "name: >\n  a\n",
        "name: ? a\n",
        "name: %a\n",
        "name: @a\n",
        "name: `a\n",
        "name: ,a\n",
        "name: :a\n",
        "my name: R0\n",  // a key with a space
        "1a: R0\n",
        "_a: R0\n",
        "na-me: R0\n",
        "'name': R0\n",
        "name: R0\n# end\n",
    };
    for (auto text : texts) EXPECT_FALSE(detail::parse_one_line_entries(text)) << text;
    EXPECT_FALSE(detail::parse_one_line_entries(too_long_key + ": v\n"));
}

// Lines made of the characters that matter to YAML at each place: whatever the one-line reading
// takes reads as libyaml reads it.
TEST(OneLineEntries, AgreeWithLibyamlOnGeneratedTexts) {
    std::mt19937 random(20261229);
    const std::string_view starts[] = {"a", "Z", "0", "_", ".", "/", "~", "+", "$", "-", "'", "\"", "#",  ":", "?",
                                       "!", "&", "*", "[", "{", "|", ">", "%", "@", "`", ",", " ",  "\t", "- "};
    const std::string_view middles[] = {"a",  "b1", " ", "  ", ":",  ": ", "#",  " #",       "'",   "''",
                                        "\"", "-",  ",", "[",  "]",  "{",  "}",  "?",        "!",   "&",
                                        "*",  "%",  "@", "`",  "\\", "\t", "\r", "\xc3\xa9", "---", "..."};
    const std::string_view keys[] = {"a", "name", "url", "k_1", "X"};
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int lines = 1 + static_cast<int>(random() % 4);
        for (int l = 0; l < lines; ++l) {
            text += keys[random() % std::size(keys)];
            text += ": ";
            text += starts[random() % std::size(starts)];
            const int n = static_cast<int>(random() % 4);
            for (int m = 0; m < n; ++m) text += middles[random() % std::size(middles)];
            if (random() % 5 == 0) text += "'";
            text += "\n";
        }
        if (!detail::parse_one_line_entries(text)) continue;
        ++taken;
        expect_same_as_libyaml(text);
    }
    EXPECT_GT(taken, 1000);
}

struct Small {
    std::string name;
    std::uint32_t seq = 0;
    static constexpr std::string_view record_name = "Small";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &Small::name), rec::field("seq", &Small::seq)};
    }
};

// What a record read reports stays as it was for texts read either way.
TEST(OneLineEntries, RecordErrorsKeepTheirPlaces) {
    struct Case {
        std::string_view yaml, expected;
    };
    const Case cases[] = {
        {"url: x\n", "missing field `name`"},
        {"name: a\nseq: x\n", "seq: invalid type: string \"x\", expected u32 at line 2 column 6"},
        {"name: a\nseq: '5'\n", "seq: invalid type: string \"5\", expected u32 at line 2 column 6"},
        {"name: a\nother: 1\n", "<read>"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(detail::parse_one_line_entries(c.yaml)) << c.yaml;
        auto quick = read_document<Small>(Document::parse(c.yaml));
        auto slow = read_document<Small>(detail::parse_with_libyaml(c.yaml));
        EXPECT_EQ(quick ? std::string("<read>") : quick.error().text(), c.expected) << c.yaml;
        EXPECT_EQ(slow ? std::string("<read>") : slow.error().text(), c.expected) << c.yaml;
    }
}

}  // namespace
}  // namespace tavrel::workspace::yaml
