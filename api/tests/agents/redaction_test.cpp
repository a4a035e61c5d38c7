#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/tool.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"

namespace tavrel::api::agents {
namespace {

using agents_testing::Fixture;
constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

session::RedactionList list_of(std::initializer_list<std::pair<std::string_view, std::string_view>> secrets,
                               std::size_t min_chars = session::secret_min_chars) {
    session::RedactionList out;
    for (const auto& [value, name] : secrets)
        session::add_agent_redaction(out, value, "{{" + std::string(name) + "}}", min_chars);
    return out;
}

TEST(AgentRedaction, AddRuleTrimsCountsAndKeepsLongestFirst) {
    EXPECT_TRUE(list_of({{"abc", "short"}}).empty());
    auto four = list_of({{"  abcd  ", "k"}});
    // The trimmed value, with its hex forms and the Base64 runs of its hex (its own are too short).
    ASSERT_EQ(four.size(), 6u);
    EXPECT_EQ(four.back().value, "abcd");
    EXPECT_EQ(session::Redactor(four).redact_text("[ abcd ]"), "[ {{k}} ]");
    // A value already listed keeps its first name: the environment's wins over the workspace's.
    auto twice = list_of({{"s3cr3t-value", "envName"}, {"s3cr3t-value", "wsName"}});
    EXPECT_EQ(session::Redactor(twice).redact_text("x s3cr3t-value"), "x {{envName}}");
    for (std::size_t i = 1; i < twice.size(); ++i) EXPECT_GE(twice[i - 1].value.size(), twice[i].value.size());
    // Plain letters and digits give no encoded form but the Base64 ones.
    for (const auto& r : list_of({{"abcdefghijkl", "k"}}))
        EXPECT_TRUE(r.value == "abcdefghijkl" || r.value.size() >= session::fragment_min_chars) << r.value;
}

TEST(AgentRedaction, OnePassLeftmostLongest) {
    struct Case {
        const char* name;
        session::RedactionList list;
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"contained secret replaced whole", list_of({{"token", "a"}, {"my-token-long", "b"}}), "x my-token-long token",
         "x {{b}} {{a}}"},
        {"run of equal characters", list_of({{"aaaa", "a"}}), "aaaaaa", "{{a}}aa"},
        {"overlapping short ones: leftmost first", list_of({{"abcdWX", "a"}, {"WXefgh", "b"}}), "abcdWXefgh",
         "{{a}}efgh"},
        // Both are pieces of eight characters: what they cover together goes, under the leftmost's name.
        {"overlapping long ones: joined", list_of({{"abcdWXYZ", "a"}, {"WXYZefgh", "b"}}), "abcdWXYZefgh", "{{a}}"},
        {"nothing listed occurs", list_of({{"zzzz", "z"}}), "plain text", "plain text"},
        {"empty list", session::RedactionList{}, "plain text", "plain text"},
        {"every occurrence", list_of({{"p@ss", "p"}}), "p@ss p@ss", "{{p}} {{p}}"},
        // Blanks inside leave two bytes to compare: too few to find split, so found as it stands.
        {"short once blanks are left out", list_of({{"a  b", "k"}, {"c\t\td", "t"}}), "ab a  b a b c\t\td+",
         "ab {{k}} a b {{t}}+"},
        {"short once blanks are left out, five characters", list_of({{"x \n y", "k"}}), "[x \n y]", "[{{k}}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session::Redactor r(c.list);
        EXPECT_EQ(r.redact_text(c.text), c.shown);
        EXPECT_EQ(r.redact_or_keep(c.text).has_value(), c.text != c.shown);
    }
}

// Each escape family is read once, in any case of its letters and hex digits, and a value split by
// a blank, "<br>" or a quoted-printable soft break is found whole; what is around it stays.
TEST(AgentRedaction, EscapesAreReadOnceAndCaseIsFolded) {
    session::Redactor r(list_of({{"a+b&c", "k"}}));
    struct Case {
        std::string_view text, shown;
    };
    const Case cases[] = {
        {"[A+B&C]", "[{{k}}]"},
        {"[a+B&c]", "[{{k}}]"},
        {"[a%2Bb%26c]", "[{{k}}]"},
        {"[%61%2b%62%26%63]", "[{{k}}]"},
        {"[a%252Bb%2526c]", "[{{k}}]"},  // encoded twice
        {"[a\\u002bb\\u0026c]", "[{{k}}]"},
        {"[\\u0061\\u002B\\u0062\\u0026\\u0063]", "[{{k}}]"},
        {"[a\\x2bb\\x26c]", "[{{k}}]"},
        {"[a\\u{2b}b&c]", "[{{k}}]"},
        {"[a&#43;b&amp;c]", "[{{k}}]"},
        {"[a&#x2B;b&#38;c]", "[{{k}}]"},
        {"[&#97;&#43;&#98;&#38;&#99;]", "[{{k}}]"},
        {"[a&plus;b&AMP;c]", "[{{k}}]"},
        {"[a+b&\nc]", "[{{k}}]"},
        {"[a+ b&c]", "[{{k}}]"},
        // Not the value: another mark, an escape of something else, a text cut short.
        {"[a+b%c]", "[a+b%c]"},
        {"[a%2Ab&c]", "[a%2Ab&c]"},
        {"[a+b&]", "[a+b&]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.redact_text(c.text), c.shown);
    }
    session::Redactor broken(list_of({{"ab/c&d", "k"}}));
    for (std::string_view text : {"[ab/<BR />c&d]", "[ab/c<br>&d]", "[ab/c=\r\n&d]", "[ab/c=\n&d]", "[ab/\tc&d]"})
        EXPECT_EQ(broken.redact_text(text), "[{{k}}]") << text;
    // Each named reference, each backslash escape, and the ends of the numeric forms.
    struct Form {
        std::string secret, text;
        bool hidden;
    };
    std::vector<Form> forms;
    const std::pair<std::string_view, std::string_view> named[] = {
        {"amp", "&"},       {"lt", "<"},    {"gt", ">"},       {"quot", "\""},  {"apos", "'"},   {"sol", "/"},
        {"bsol", "\\"},     {"plus", "+"},  {"equals", "="},   {"colon", ":"},  {"semi", ";"},   {"comma", ","},
        {"period", "."},    {"excl", "!"},  {"quest", "?"},    {"num", "#"},    {"dollar", "$"}, {"percnt", "%"},
        {"commat", "@"},    {"lpar", "("},  {"rpar", ")"},     {"lsqb", "["},   {"rsqb", "]"},   {"lbrack", "["},
        {"rbrack", "]"},    {"lcub", "{"},  {"rcub", "}"},     {"lbrace", "{"}, {"rbrace", "}"}, {"verbar", "|"},
        {"vert", "|"},      {"grave", "`"}, {"hat", "^"},      {"ast", "*"},    {"midast", "*"}, {"lowbar", "_"},
        {"nbsp", "\u00a0"}, {"tab", "\t"},  {"newline", "\n"},
    };
    for (const auto& [name, mark] : named)
        forms.push_back({fmt::format("qq{}zz", mark), fmt::format("[qq&{};zz]", name), true});
    const std::pair<std::string_view, std::string_view> escaped[] = {
        {"\\\"", "\""}, {"\\\\", "\\"}, {"\\/", "/"},  {"\\'", "'"},  {"\\b", "\b"},
        {"\\f", "\f"},  {"\\n", "\n"},  {"\\r", "\r"}, {"\\t", "\t"},
    };
    for (const auto& [escape, mark] : escaped)
        forms.push_back({fmt::format("qq{}zz", mark), fmt::format("[qq{}zz]", escape), true});
    const Form numeric[] = {
        {"qq+zz", "[qq&#0000043;zz]", true},
        {"qq+zz", "[qq&#00000043;zz]", false},
        {"qq+zz", "[qq&#x00002B;zz]", true},
        {"qq+zz", "[qq&#x000002B;zz]", false},
        {"qq+zz", "[qq\\u{00002b}zz]", true},
        {"qq+zz", "[qq\\u{000002b}zz]", false},
        {"qq\U0010FFFFzz", "[qq&#x10FFFF;zz]", true},
        {"qq\uFFFDzz", "[qq&#x110000;zz]", true},
        {"qq\uD7FFzz", "[qq&#xD7FF;zz]", true},
        {"qq\uFFFDzz", "[qq&#xD800;zz]", true},
        {"qq\uFFFDzz", "[qq&#xDFFF;zz]", true},
        {"qq\uE000zz", "[qq&#xE000;zz]", true},
        {"qq\U00010000zz", "[qq\\uD800\\uDC00zz]", true},
        {"qq\U0010FFFFzz", "[qq\\uDBFF\\uDFFFzz]", true},
        {"qq\uFFFD\uFFFDzz", "[qq\\uDC00\\uDC00zz]", true},
        {"qq\uFFFD\uE000zz", "[qq\\uDBFF\\uE000zz]", true},
    };
    forms.insert(forms.end(), std::begin(numeric), std::end(numeric));
    for (const auto& f : forms) {
        SCOPED_TRACE(f.text);
        session::Redactor one(list_of({{f.secret, "k"}}));
        EXPECT_EQ(one.redact_text(f.text), f.hidden ? "[{{k}}]" : f.text);
    }
    // A "+" of a form body is a space: a value with a space is found with "+" or "%20" for it.
    session::Redactor spaced(list_of({{"pass word", "p"}}));
    for (std::string_view text :
         {"x pass word x", "x pass+word x", "x pass%20word x", "x PASS%2520WORD x", "x pass++word x"})
        EXPECT_EQ(spaced.redact_text(text), "x {{p}} x") << text;
}

// Each named reference and each backslash escape stands for its character (the blanks for none).
// A value broken or escaped in plain text, each byte that reads otherwise once decoded placed
// where everything before it read alike: a blank or a line break left out, a "+" read as a space,
// a percent, backslash or entity escape, a line-break tag, a quoted-printable soft break.
TEST(AgentRedaction, EachByteThatDecodesOtherwiseIsReadWhereItStands) {
    session::Redactor r(list_of({{"kq7zvx9mwp3t", "k"}}));
    for (std::string_view text :
         {"[kq7zvx9m wp3t]", "[kq7zvx9m\twp3t]", "[kq7zvx9m\rwp3t]", "[kq7zvx9m\nwp3t]", "[kq7zvx9m+wp3t]",
          "[kq7zvx9m%77p3t]", "[kq7zvx9m\\x77p3t]", "[kq7zvx9m&#119;p3t]", "[kq7zvx9m<br>wp3t]", "[kq7zvx9m=\nwp3t]"})
        EXPECT_EQ(r.redact_text(text), "[{{k}}]") << text;
}

TEST(AgentRedaction, EachNamedReferenceAndBackslashEscapeIsRead) {
    struct Case {
        std::string_view escaped;
        std::string_view character;
    };
    const Case cases[] = {
        {"&amp;", "&"},    {"&lt;", "<"},          {"&gt;", ">"},     {"&quot;", "\""},    {"&apos;", "'"},
        {"&sol;", "/"},    {"&bsol;", "\\"},       {"&plus;", "+"},   {"&equals;", "="},   {"&colon;", ":"},
        {"&semi;", ";"},   {"&comma;", ","},       {"&period;", "."}, {"&excl;", "!"},     {"&quest;", "?"},
        {"&num;", "#"},    {"&dollar;", "$"},      {"&percnt;", "%"}, {"&commat;", "@"},   {"&lpar;", "("},
        {"&rpar;", ")"},   {"&lsqb;", "["},        {"&rsqb;", "]"},   {"&lbrack;", "["},   {"&rbrack;", "]"},
        {"&lcub;", "{"},   {"&rcub;", "}"},        {"&lbrace;", "{"}, {"&rbrace;", "}"},   {"&verbar;", "|"},
        {"&vert;", "|"},   {"&grave;", "`"},       {"&hat;", "^"},    {"&ast;", "*"},      {"&midast;", "*"},
        {"&lowbar;", "_"}, {"&nbsp;", "\xC2\xA0"}, {"&tab;", "\t"},   {"&newline;", "\n"}, {"\\\"", "\""},
        {"\\\\", "\\"},    {"\\/", "/"},           {"\\'", "'"},      {"\\b", "\b"},       {"\\f", "\f"},
        {"\\n", "\n"},     {"\\r", "\r"},          {"\\t", "\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        session::Redactor r(list_of({{"ab" + std::string(c.character) + "cd", "k"}}));
        EXPECT_EQ(r.redact_text("[ab" + std::string(c.escaped) + "cd]"), "[{{k}}]");
    }
}

// A secret of 8 characters or more is hidden in part too: any 8 consecutive characters of it, in
// the clear or in a form, go; 7 stay. One of fewer than 8 characters is hidden whole only.
TEST(AgentRedaction, PartsOfEightCharactersOrMoreAreHidden) {
    const std::string secret = "Kx9Qm7Lp2Rn8Wz4Ty6Vb";
    session::Redactor r(list_of({{secret, "k"}}));
    auto hex = [](std::string_view t) {
        std::string out;
        for (unsigned char c : t) out += fmt::format("{:02x}", c);
        return out;
    };
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"<" + secret.substr(0, 8) + ">", "<{{k}}>"},
        {"<" + secret.substr(0, 7) + ">", "<" + secret.substr(0, 7) + ">"},
        {"<" + secret.substr(5, 8) + ">", "<{{k}}>"},
        {"<" + secret.substr(12) + ">", "<{{k}}>"},
        {"<" + secret.substr(13) + ">", "<" + secret.substr(13) + ">"},
        {"<" + secret.substr(0, 15) + ">", "<{{k}}>"},
        {"<" + hex(secret.substr(3, 8)) + ">", "<{{k}}>"},
        {"<" + hex(secret.substr(3, 7)) + ">", "<" + hex(secret.substr(3, 7)) + ">"},
        // Two parts around a break: each is hidden, and what stands between them is the break.
        {"<" + secret.substr(0, 10) + "|" + secret.substr(10) + ">", "<{{k}}|{{k}}>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.redact_text(c.text), c.shown);
    }
    session::Redactor short_one(list_of({{"Qm7Lp2R", "s"}}));
    EXPECT_EQ(short_one.redact_text("<Qm7Lp2R> <Qm7Lp2>"), "<{{s}}> <Qm7Lp2>");
}

// Ordinary words, names and addresses a secret shares a part with stay readable where they stand
// as words of the text; a part that stands inside a longer run, mixes letters and digits, or is
// made of letters no word is, is hidden as before, and so is the whole secret.
TEST(AgentRedaction, PartsThatReadAsWordsAreShownWhereTheyStandAsWords) {
    session::Redactor r(list_of(
        {{"PostgreSQL:password@db.internal:5432/Zx9Qm7Lp2Rn8", "k"}, {"Passw0rdQm7Lp2", "p"}, {"kqzvtmbxwr93", "q"}}));
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        // Honest text: shown.
        {"Running PostgreSQL 15", "Running PostgreSQL 15"},
        {"Enter your password.", "Enter your password."},
        {"Host: db.internal:5432", "Host: db.internal:5432"},
        {"\"PostgreSQL:password\"", "\"PostgreSQL:password\""},
        // A word's neighbours at either end of the text: none, a mark, a letter (hidden).
        {"PostgreSQL", "PostgreSQL"},
        {" PostgreSQL.", " PostgreSQL."},
        {"xPostgreSQL", "x{{k}}"},
        {"PostgreSQLx", "{{k}}x"},
        // The secret's own parts: hidden.
        {"<Zx9Qm7Lp2Rn8>", "<{{k}}>"},
        {"<db.internal:5432/Zx9Qm7>", "<{{k}}>"},
        {"xPostgreSQLx", "x{{k}}x"},
        {"mypassword1", "my{{k}}1"},
        {"<Passw0rd>", "<{{p}}>"},
        {"<kqzvtmbxwr>", "<{{q}}>"},
        {"<PostgreSQL:password@db.internal:5432/Zx9Qm7Lp2Rn8>", "<{{k}}>"},
        {"<PostgreSQL%3Apassword>", "<{{k}}>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.redact_text(c.text), c.shown);
    }
    // Letters in mixed case, short piece after short piece, are a key's, not a word: hidden where
    // they stand alone; a short first piece or one in capitals still reads as a word.
    session::Redactor mixed(list_of({{"Ab1-xQzWkPmR-2Cd", "m"}, {"iPhone.macOS.9Zq", "n"}}));
    const Case mixed_cases[] = {
        {"token xQzWkPmR here", "token {{m}} here"},
        {"<xQzWkPmR-2Cd>", "<{{m}}>"},
        {"an iPhone.macOS user", "an iPhone.macOS user"},
    };
    for (const auto& c : mixed_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mixed.redact_text(c.text), c.shown);
    }
    // Four consonants in a row and a later piece of four letters are a word's; five, or a later
    // piece of three in mixed case, are not. Each mark that joins words joins them.
    session::Redactor words(
        list_of({{"strengths-rustLang-wonderBar-x7Zq", "w"}, {"home_page/user@mail.host:rust lang x7Zq", "j"}}));
    const Case word_cases[] = {
        {"a strength test", "a strength test"},
        {"two strengths", "two {{w}}"},
        {"use rustLang", "use rustLang"},
        {"a wonderBar", "a {{w}}"},
        {"rustLang-wonder", "rustLang-wonder"},
        {"at home_page now", "at home_page now"},
        {"page/user", "page/user"},
        {"user@mail", "user@mail"},
        {"host:rust", "host:rust"},
        {"say rust lang", "say rust lang"},
    };
    for (const auto& c : word_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(words.redact_text(c.text), c.shown);
    }
    // A secret made of words alone: its words are the secret, hidden wherever they stand.
    session::Redactor phrase(list_of({{"correct-horse-battery-staple", "w"}}));
    EXPECT_EQ(phrase.redact_text("a battery-staple and a correct-horse"), "a {{w}} and a {{w}}");
}

// Every part of 8 characters or more of random secrets, in random text, goes whole and nothing
// else does: the automaton against a plain search of every window.
TEST(AgentRedaction, EveryPartFoundAsAPlainSearchWouldFindIt) {
    std::mt19937 rng(4711);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    auto draw = [&](std::size_t n, std::string_view from) {
        std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += from[pick(rng)];
        return out;
    };
    std::vector<std::string> secrets;
    session::RedactionList list;
    for (int i = 0; i < 30; ++i) {
        secrets.push_back(draw(8 + rng() % 40, alphabet));
        session::add_agent_redaction(list, secrets.back(), "{{s" + std::to_string(i) + "}}");
    }
    session::Redactor r(list);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const auto& s = secrets[rng() % secrets.size()];
        const std::size_t len = 8 + rng() % (s.size() - 7);
        const std::size_t at = rng() % (s.size() - len + 1);
        // Filler of marks only: it shares no character with a secret.
        const auto before = draw(rng() % 20, "#!;,");
        const auto after = draw(rng() % 20, "#!;,");
        const auto shown = r.redact_text(before + s.substr(at, len) + after);
        ASSERT_TRUE(shown.starts_with(before) && shown.ends_with(after)) << shown;
        const auto middle = shown.substr(before.size(), shown.size() - before.size() - after.size());
        EXPECT_TRUE(middle.starts_with("{{s") && middle.ends_with("}}") && middle.find('}') == middle.size() - 2)
            << middle;
    }
}

TEST(AgentRedaction, SensitiveHeadersAndTheirPieces) {
    struct Case {
        std::string_view name;
        bool sensitive;
    };
    constexpr Case cases[] = {{"Authorization", true}, {"authorization", true},   {"X-Amz-Security-Token", true},
                              {"Cookie", true},        {"set-cookie", true},      {"Proxy-Authorization", true},
                              {"apikey", true},        {"Api-Key", true},         {"X-Api-Key", true},
                              {"X-Auth-Token", true},  {"X-Access-Token", true},  {"X-CSRF-Token", true},
                              {"X-XSRF-Token", true},  {"authorization ", false}, {"xauthorization", false},
                              {"cookie2", false},      {"accept", false}};
    for (const auto& c : cases) EXPECT_EQ(session::is_sensitive_header(c.name), c.sensitive) << c.name;

    session::RedactionList list;
    session::add_header_redactions(list, {{"Authorization", "Bearer 0123456789abcdef"},
                                          {"Cookie", "sid=abcdefgh12; short=abc"},
                                          {"Accept", "text/plain-and-long"}});
    session::Redactor r(list);
    EXPECT_EQ(r.redact_text("token 0123456789abcdef"), "token " + std::string(kBullets));
    EXPECT_EQ(r.redact_text("sid is abcdefgh12, short is abc"), "sid is " + std::string(kBullets) + ", short is abc");
    EXPECT_EQ(r.redact_text("text/plain-and-long"), "text/plain-and-long");
    auto shown = r.redact_headers({{"X-Api-Key", "whatever"}, {"X-Echo", "Bearer 0123456789abcdef"}});
    EXPECT_EQ(shown[0], "X-Api-Key: " + std::string(kBullets));
    EXPECT_EQ(shown[1], "X-Echo: " + std::string(kBullets));
}

// A sensitive header's value is hidden whatever it holds: a "{{…}}" reference in it names a
// variable, and the literal parts around the reference are credentials all the same.
TEST(AgentRedaction, HeaderValuesHoldingReferences) {
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"X-Auth-Token", "raw{{unset}}tail"},
        {"Authorization", "Bearer {{token}}"},
        {"Cookie", "sid={{sessionid}}; theme=long-literal-value"},
        {"X-Api-Key", "{{abc}}"},
        {"Cookie", "sid=A1B2C3D4{{sfx}}"}};
    const std::string b(kBullets);
    struct Case {
        std::string_view text;
        std::string shown;
    };
    const Case cases[] = {
        {"raw{{unset}}tail", b},
        {"Bearer {{token}}", b},
        {"{{token}}", b},
        {"{{sessionid}}", b},
        {"long-literal-value", b},
        {"{{abc}}", b},  // 7 characters: as the whole value only
        {"sid=A1B2C3D4{{sfx}}", b},
        {"A1B2C3D4", b},  // the literal part of a piece, 8 characters
        {"A1B2C3D4{{sfx}}", b},
        // Too short to be pieces of their own: "Bearer" and a reference of 7 characters.
        {"Bearer", "Bearer"},
        {"{{sfx}}", "{{sfx}}"},
    };
    auto list = list_of({{"sk-live-0123456789", "token"}});
    session::add_header_redactions(list, headers);
    session::Redactor r(list);
    for (const auto& c : cases)
        EXPECT_EQ(r.redact_text("[" + std::string(c.text) + "]"), "[" + c.shown + "]") << c.text;
    // The secret itself is shown as its name, whatever the headers added.
    EXPECT_EQ(r.redact_text("sk-live-0123456789"), "{{token}}");
}

TEST(AgentRedaction, JsonKeysAndValuesAtEveryDepth) {
    session::Redactor r(list_of({{"hunter2hunter2", "pw"}}));
    auto in = Json::parse(R"({"a":[{"hunter2hunter2":"x hunter2hunter2"}],"n":5,"b":true})");
    auto out = r.redact_json(in);
    EXPECT_EQ(out.dump(), R"({"a":[{"{{pw}}":"x {{pw}}"}],"n":5,"b":true})");
}

// A redactor with nothing listed, made without a list or with an empty one, keeps every text as
// it is; one whose list is moved into place afterwards hides what it lists.
TEST(AgentRedaction, ARedactorWithNothingListedChangesNothing) {
    const auto in = Json::parse(R"({"hunter2hunter2":["x", 5]})");
    session::Redactor made;
    session::Redactor listed_none{session::RedactionList{}};
    for (const auto* r : {&made, &listed_none}) {
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(r->longest(), 0u);
        EXPECT_TRUE(r->list().empty());
        EXPECT_FALSE(r->redact_or_keep("hunter2hunter2"));
        EXPECT_EQ(r->redact_text("x hunter2hunter2"), "x hunter2hunter2");
        EXPECT_FALSE(r->occurs_in("hunter2hunter2"));
        EXPECT_EQ(r->redact_json(in), in);
        EXPECT_EQ(session::redact_cut_body(*r, "abc"), "abc");
        EXPECT_EQ(r->redact_headers({{"Authorization", "Bearer abc"}}),
                  std::vector<std::string>{"Authorization: " + std::string(kBullets)});
    }
    made = session::Redactor(list_of({{"hunter2hunter2", "pw"}}));
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(made.redact_text("x hunter2hunter2"), "x {{pw}}");
}

TEST(AgentRedaction, CutBodyLosesItsTailFirst) {
    session::Redactor r(list_of({{"0123456789", "s"}}));
    ASSERT_GE(r.longest(), 10u);
    // The kept part ends inside the secret, or inside one of its encoded forms: its first bytes
    // must not stay readable.
    const std::string text = std::string(40, '.') + " 0123456789 " + std::string(100, '-') + " 0123456";
    const auto shown = session::redact_cut_body(r, text);
    EXPECT_EQ(shown, r.redact_text(text.substr(0, text.size() - r.longest())));
    EXPECT_NE(shown.find("{{s}}"), std::string::npos);
    EXPECT_EQ(shown.find("0123"), std::string::npos) << shown;
}

// Secrets the test draws at random, with the characters encoders treat differently.
std::vector<std::string> generated_secrets(int n) {
    std::mt19937 rng(20261218);
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /+=&?%#~*'\"\\:;,.-_!@$()[]{}<>|^`";
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        std::uniform_int_distribution<std::size_t> len(12, 40);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::string s;
        const auto l = len(rng);
        for (std::size_t k = 0; k < l; ++k) s += alphabet[pick(rng)];
        if (i % 5 == 0) s += "\u00e9\u4e2d";  // non-ASCII letters too
        // Encoders see the value as stored: the edges are trimmed.
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out.push_back(s);
    }
    return out;
}

// Every form python3's own encoders give each secret, inside surrounding text at each Base64
// byte offset.
std::vector<std::string> python_forms(const std::filesystem::path& dir, const std::vector<std::string>& secrets) {
    const auto in = dir / "secrets.json";
    const auto out = dir / "forms.json";
    const auto script = dir / "forms.py";
    std::ofstream(in) << Json(secrets).dump();
    std::ofstream(script) << R"PY(
import base64, json, sys, urllib.parse
secrets = json.load(open(sys.argv[1]))
forms = []
for s in secrets:
    b = s.encode()
    forms += [s, urllib.parse.quote_plus(s), urllib.parse.quote(s), urllib.parse.quote(s, safe=''),
              urllib.parse.urlencode({'q': s}), json.dumps(s), json.dumps(s, ensure_ascii=False),
              json.dumps({'k': s})]
    for prefix in (b'', b'x', b'xy'):
        for enc in (base64.b64encode, base64.urlsafe_b64encode):
            forms.append(enc(prefix + b + b'tail').decode())
            forms.append(enc(prefix + b).decode())
json.dump(forms, open(sys.argv[2], 'w'))
)PY";
    const auto python = testsupport::find_program("python3");
    EXPECT_FALSE(python.empty());
    const auto cmd = python + " " + script.string() + " " + in.string() + " " + out.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out);
    std::stringstream ss;
    ss << f.rdbuf();
    return Json::parse(ss.str()).get<std::vector<std::string>>();
}

// Lower-case percent escapes, as some encoders write them.
std::string lower_hex(std::string s) {
    for (std::size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == '%')
            for (std::size_t k = i + 1; k <= i + 2; ++k) s[k] = static_cast<char>(std::tolower(s[k]));
    return s;
}

TEST(AgentRedaction, NoGeneratedSecretReachesAResultInAnyEncoding) {
    Fixture f;
    const auto root = (f.dir / "ws").string();
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root}, {"name", "Shop"}}));
    const auto secrets = generated_secrets(40);
    Json vars = Json::array();
    for (std::size_t i = 0; i < secrets.size(); ++i)
        vars.push_back(Json{{"key", "s" + std::to_string(i)},
                            {"value", secrets[i]},
                            {"secret", true},
                            {"enabled", i % 3 != 0}});  // disabled ones count too
    auto created = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(created) << created.error().message;

    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list);
    session::Redactor r(std::move(*list));
    auto forms = python_forms(f.dir, secrets);
    Json result = Json::object();
    std::string text;
    for (const auto& form : forms) {
        for (const auto& shown : {form, lower_hex(form)}) {
            text += "<" + shown + ">";
            result["echo"].push_back("before " + shown + " after");
        }
    }
    const auto redacted_text = r.redact_text(text);
    const auto redacted_json = r.redact_json(result).dump(2);
    // Every secret and every fixed Base64 run of it is gone.
    for (const auto& s : secrets) {
        EXPECT_EQ(redacted_text.find(s), std::string::npos) << s;
        EXPECT_EQ(redacted_json.find(s), std::string::npos) << s;
    }
    for (const auto& form : forms) {
        if (form.size() < session::fragment_min_chars) continue;
        EXPECT_EQ(redacted_text.find("<" + form + ">"), std::string::npos) << form;
    }
    EXPECT_FALSE(r.occurs_in(redacted_text));
}

TEST(AgentRedaction, AnUnreadableSecretsStoreWithholdsEverything) {
    Fixture f;
    const auto root = (f.dir / "ws").string();
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", "very-secret-token"}, {"secret", true}}});
    ASSERT_TRUE(f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}}));
    ASSERT_TRUE(gather_agent_redactions(*f.api));
    // The same data folder opened with another key: the stored value cannot be decrypted.
    f.api.reset();
    f.api = Api::create(f.dir / "data", f.sink, ApiOptions{workspace::file_key_source(f.dir / "other.key")});
    auto gathered = gather_agent_redactions(*f.api);
    ASSERT_FALSE(gathered);
    EXPECT_EQ(gathered.error().kind, ToolErrorKind::Failed);
    EXPECT_EQ(gathered.error().message, "Tavrel could not check this result for secrets, so nothing was sent.");
}

// The environments folder is listed without asking first whether it is there: a missing folder
// has no secrets, one that is there but cannot be listed still withholds the result.
// One value held by several secret variables is shown by the name the open workspace's active
// environment gives it, then by the workspace's own, whatever other environments hold it too.
TEST(AgentRedaction, TheActiveEnvironmentNamesASharedValue) {
    Fixture f;
    const auto root = f.dir / "ws";
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}}));
    auto secret = [](std::string_view key, std::string_view value) {
        return Json{{"key", key}, {"value", value}, {"secret", true}};
    };
    // Created first and never chosen: their ids come before the active one's.
    for (const auto* name : {"Alpha", "Beta"}) {
        auto env = f.call(
            "env.create",
            Json{{"environment", Json{{"name", name},
                                      {"variables", Json::array({secret(std::string(name) + "Key", "shared-value-01"),
                                                                 secret("other", "ws-and-idle-02")})}}}});
        ASSERT_TRUE(env) << env.error().message;
    }
    auto prod = f.call("env.create",
                       Json{{"environment", Json{{"name", "Prod"},
                                                 {"variables", Json::array({secret("prodKey", "shared-value-01")})}}}});
    ASSERT_TRUE(prod) << prod.error().message;
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *prod}}));
    Json meta = rec::to_value(f.api->workspace_snapshot()->meta);
    meta["variables"] = Json::array({secret("wsKey", "shared-value-01"), secret("wsOther", "ws-and-idle-02")});
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));
    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list) << list.error().message;
    session::Redactor r(std::move(*list));
    EXPECT_EQ(r.redact_text("shared-value-01 ws-and-idle-02"), "{{prodKey}} {{wsOther}}");
}

TEST(AgentRedaction, TheEnvironmentsFolderMissingOrUnlistable) {
    struct Case {
        const char* name;
        bool file_in_its_place;
        bool gathered;
    };
    const Case cases[] = {{"missing", false, true}, {"a file in its place", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto root = f.dir / "ws";
        ASSERT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}}));
        std::filesystem::remove_all(root / "environments");
        if (c.file_in_its_place) std::ofstream(root / "environments") << "not a folder\n";
        auto gathered = gather_agent_redactions(*f.api);
        ASSERT_EQ(bool(gathered), c.gathered);
        if (!c.gathered) EXPECT_EQ(gathered.error().message, session::unreadable_message);
    }
}

// Another call at work in the same workspace: the store makes a new request or environment file
// empty to hold its name before it fills it. Such a file holds no secret, so the result is still
// sent, with the secrets of the other files hidden; a file that is there but cannot be read
// still withholds it.
TEST(AgentRedaction, AFileAnotherCallIsStillWritingHoldsNoSecret) {
    struct Case {
        const char* name;
        const char* file;  // below the workspace folder
        const char* text;
        bool gathered;
    };
    const Case cases[] = {
        {"new request, empty", "requests/Orders/new.yaml", "", true},
        {"new environment, empty", "environments/new.yaml", "", true},
        {"damaged request", "requests/Orders/new.yaml", "name: [unclosed\n", false},
        {"damaged environment", "environments/new.yaml", "variables: {oops\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto root = f.dir / "ws";
        ASSERT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}}));
        Json saved{{"name", "Login"},
                   {"url", "https://shop.test/login"},
                   {"auth", Json{{"type", "bearer"}, {"token", "saved-bearer-token-5511"}}}};
        auto folder = f.call("folder.create", Json{{"parent", ""}, {"name", "Orders"}});
        ASSERT_TRUE(folder) << folder.error().message;
        ASSERT_EQ(*folder, "Orders");
        ASSERT_TRUE(f.call("request.create", Json{{"parent", *folder}, {"request", saved}}));
        std::ofstream(root / c.file) << c.text;
        auto gathered = gather_agent_redactions(*f.api);
        ASSERT_EQ(bool(gathered), c.gathered);
        if (!c.gathered) {
            EXPECT_EQ(gathered.error().message, session::unreadable_message);
            continue;
        }
        session::Redactor r(std::move(*gathered));
        EXPECT_EQ(r.redact_text("token saved-bearer-token-5511"), "token \u2022\u2022\u2022\u2022\u2022\u2022");
    }
}

}  // namespace
}  // namespace tavrel::api::agents
