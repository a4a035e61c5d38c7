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
        EXPECT_EQ(secret_forms(s, FormBreadth::send_road), expected);
    }
}

TEST(SecretForms, EveryFormOnceNeverTheSecretAndTheSendRoadsAmongThem) {
    for (const auto s : kSecrets) {
        SCOPED_TRACE(s);
        const auto every = secret_forms(s, FormBreadth::every);
        EXPECT_EQ(std::set<std::string>(every.begin(), every.end()).size(), every.size());
        EXPECT_FALSE(holds(every, s));
        for (const auto& f : secret_forms(s, FormBreadth::send_road)) EXPECT_TRUE(holds(every, f)) << f;
    }
}

TEST(SecretForms, TheFormsOfOneSecret) {
    const std::string_view s = "a/b&c<d> e";
    const auto every = secret_forms(s, FormBreadth::every);
    struct Case {
        const char* what;
        std::string_view form;
    };
    const Case cases[] = {
        {"hex", "612f6226633c643e2065"},
        {"HEX", "612F6226633C643E2065"},
        {"PHP", "a\\/b&c<d> e"},
        {"Go", "a/b\\u0026c\\u003cd\\u003e e"},
        {"every character", "\\u0061\\u002f\\u0062\\u0026\\u0063\\u003c\\u0064\\u003e\\u0020\\u0065"},
        {"every character, upper", "\\u0061\\u002F\\u0062\\u0026\\u0063\\u003C\\u0064\\u003E\\u0020\\u0065"},
        {"twice percent-encoded", "a%252Fb%2526c%253Cd%253E%2520e"},
        {"lower case percent", "a%2fb%26c%3cd%3e%20e"},
        {"form body, then again", "a%252Fb%2526c%253Cd%253E%2Be"},
        {"HTML", "a/b&amp;c&lt;d&gt; e"},
        {"OWASP", "a&#x2F;b&amp;c&lt;d&gt; e"},
        {"Base64", "YS9iJmM8ZD4gZ"},
    };
    for (const auto& c : cases) EXPECT_TRUE(holds(every, c.form)) << c.what << ": " << c.form;
    // A non-BMP character becomes its surrogate pair.
    EXPECT_TRUE(holds(secret_forms("x\U0001F600yz", FormBreadth::every), "x\\ud83d\\ude00yz"));
}

TEST(SecretForms, TheJsonEscapeOfTheProgramsWriter) {
    for (const auto s : kSecrets) {
        const std::string quoted = Json(std::string(s)).dump();
        EXPECT_EQ(json_string_escape(s), quoted.substr(1, quoted.size() - 2)) << s;
    }
}

}  // namespace
}  // namespace tavrel::core::text
