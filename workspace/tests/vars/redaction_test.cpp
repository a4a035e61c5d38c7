// The redaction list: which candidates enter it, in which forms, and in which order.
#include <gtest/gtest.h>

#include "workspace/vars/redaction.hpp"

namespace tavrel::workspace {
namespace {

std::vector<std::string> values(const std::vector<Redaction>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.value);
    return out;
}

TEST(Redaction, CandidatesAndTheirForms) {
    struct Case {
        std::string candidate;
        std::vector<std::string> list;  // the values of a fresh list after adding it with minimum 4
    };
    const std::vector<Case> cases = {
        {"abc", {}},
        {"    ", {}},
        {"abcd", {"abcd"}},
        {"a bc", {"a%20bc", "a+bc", "a bc"}},
        {"  pw!d  ", {"pw%21d", "pw!d"}},
        {"caf\xC3\xA9", {"caf%C3%A9", "caf\xC3\xA9"}},
        // the URL parser escapes the quotation mark in a query, not the backslash
        {"a\"b\\c", {"a%22b%5Cc", "a\\\"b\\\\c", "a%22b\\c", "a\"b\\c"}},
        {"line\nnext", {"line%0Anext", "line\\nnext", "line\nnext"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        std::vector<Redaction> list;
        add_redaction(list, c.candidate, "{{x}}", 4);
        EXPECT_EQ(values(list), c.list);
        for (const auto& r : list) EXPECT_EQ(r.replacement, "{{x}}");
    }
}

TEST(Redaction, DuplicatesAndOrder) {
    std::vector<Redaction> list;
    add_redaction(list, "abcd", "{{short}}", 4);
    add_redaction(list, "abcdefgh", "{{long}}", 4);
    EXPECT_EQ(values(list), (std::vector<std::string>{"abcdefgh", "abcd"}));
    add_redaction(list, " abcd ", "{{again}}", 4);  // already there once trimmed
    EXPECT_EQ(list.size(), 2u);
    add_redaction(list, "p q r", "{{p}}", 4);
    add_redaction(list, "p+q+r", "{{plus}}", 4);  // equals an encoded form already in the list
    EXPECT_EQ(values(list), (std::vector<std::string>{"p%20q%20r", "abcdefgh", "p+q+r", "p q r", "abcd"}));
}

// The send road's form (a secret variable's value) counts characters, not bytes, against a
// minimum of four: three are left alone, four are masked in every form.
TEST(Redaction, SendRoadMinimum) {
    const struct {
        const char* value;
        const char* text;
        const char* shown;
    } cases[] = {
        {"1 2", "x=1+2&y=1%202 \"1 2\"", "x=1+2&y=1%202 \"1 2\""},
        {" 1 2 ", "x=1+2 \"1 2\"", "x=1+2 \"1 2\""},                          // trimmed first: three characters
        {"\xC3\xA9t\xC3\xA9", "x=\xC3\xA9t\xC3\xA9", "x=\xC3\xA9t\xC3\xA9"},  // five bytes, three characters
        {"1 23", "x=1+23&y=1%2023 \"1 23\"", "x={{pin}}&y={{pin}} \"{{pin}}\""},
        {" 1 23 ", "x=1+23", "x={{pin}}"},
        {"\xC3\xA9t\xC3\xA9s", "x=\xC3\xA9t\xC3\xA9s&y=%C3%A9t%C3%A9s", "x={{pin}}&y={{pin}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<Redaction> road;
        add_redaction(road, "pin", c.value);
        EXPECT_EQ(redact(c.text, road), c.shown);
    }
}

}  // namespace
}  // namespace tavrel::workspace
