#include "core/text/secret_forms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/json/json.hpp"
#include "core/url/percent.hpp"

namespace tavrel::core::text {
namespace {

bool holds(const std::vector<std::string>& forms, std::string_view form) {
    return std::find(forms.begin(), forms.end(), form) != forms.end();
}

constexpr std::string_view kSecrets[] = {"S3cr$t/p+q=r&s<t>u v", "plain", "tab\there \"quoted\" back\\slash",
                                         "caf\u00e9 \u4e2d \U0001F600", "del\x7f ctl\x01"};

// The send road masks what this program writes: the form body, the %20 escape, its own JSON and
// what its URL parser leaves of a value in a query or a path.
TEST(SecretForms, TheSendRoadsFormsAreWhatThisProgramWrites) {
    for (const auto s : kSecrets) {
        SCOPED_TRACE(s);
        std::vector<std::string> expected;
        const std::string quoted = Json(std::string(s)).dump();
        for (auto f : {url::form_urlencode(s), percent_encode(s, url::sets::form_urlencoded),
                       quoted.substr(1, quoted.size() - 2), percent_encode(s, url::sets::special_query),
                       percent_encode(s, url::sets::path)})
            if (f != s && !holds(expected, f)) expected.push_back(f);
        EXPECT_EQ(send_road_forms(s), expected);
    }
}

std::vector<std::string> texts(const std::vector<EchoForm>& forms) {
    std::vector<std::string> out;
    for (const auto& f : forms) out.push_back(f.text);
    return out;
}

TEST(SecretForms, EchoFormsEachOnceNeverTheSecret) {
    for (const auto s : kSecrets) {
        SCOPED_TRACE(s);
        const auto every = texts(echo_forms(s));
        EXPECT_EQ(std::set<std::string>(every.begin(), every.end()).size(), every.size());
        EXPECT_FALSE(holds(every, s));
        if (url::form_urlencode(s) != s) EXPECT_TRUE(holds(every, url::form_urlencode(s)));
    }
}

// The forms a reader of escapes cannot undo, each with the least length the form of eight
// characters of the secret takes.
TEST(SecretForms, TheEchoFormsOfOneSecretAndTheirPieces) {
    const std::string_view s = "a/b&c<d> e";
    const auto every = echo_forms(s);
    struct Case {
        const char* what;
        std::string_view form;
        std::size_t piece;
    };
    const Case cases[] = {
        {"form body", "a%2Fb%26c%3Cd%3E+e", 14},  // "b&c<d> e": three escapes, a "+" and four letters
        {"hex", "612f6226633c643e2065", 16},
        {"hex with colons", "61:2f:62:26:63:3c:64:3e:20:65", 23},
        {"Base64", "YS9iJmM8ZD4gZ", 10},
        {"Base64 at offset 2", "hL2ImYzxkPiBl", 10},
        {"Base64 of the hex (whole only)", "NjEyZjYyMjY2MzNjNjQzZTIwNj", 0},
        {"Base64 of the hex at offset 2", "2MTJmNjIyNjYzM2M2NDNlMjA2N", 0},
        {"Base64 of the upper-case hex (whole only)", "NjEyRjYyMjY2MzNDNjQzRTIwNj", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto it = std::find_if(every.begin(), every.end(), [&](const EchoForm& f) { return f.text == c.form; });
        ASSERT_NE(it, every.end()) << c.form;
        EXPECT_EQ(it->piece, c.piece);
    }
    // Blanks do not count towards a piece; seven characters have none.
    EXPECT_EQ(secret_piece_bytes("a b c d e f g h"), 8u);
    EXPECT_EQ(secret_piece_bytes("abcdefg"), 0u);
    EXPECT_EQ(secret_piece_bytes("\u00e9\u00e9\u00e9abcdefgh"), 8u);
    EXPECT_EQ(secret_piece_bytes("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), 16u);
    for (const auto& f : echo_forms("abcdefg")) EXPECT_EQ(f.piece, 0u) << f.text;
}

TEST(SecretForms, TheJsonEscapeOfTheProgramsWriter) {
    for (const auto s : kSecrets) {
        const std::string quoted = Json(std::string(s)).dump();
        EXPECT_EQ(json_string_escape(s), quoted.substr(1, quoted.size() - 2)) << s;
    }
    // Every ASCII character, each with its short escape, its \u form or as it stands.
    for (int c = 0; c < 0x80; ++c) {
        const std::string s = "a" + std::string(1, static_cast<char>(c)) + "b";
        const std::string quoted = Json(s).dump();
        EXPECT_EQ(json_string_escape(s), quoted.substr(1, quoted.size() - 2)) << c;
    }
}

}  // namespace
}  // namespace tavrel::core::text
