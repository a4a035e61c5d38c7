#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

using testing::Case;
using testing::check;

TEST(DynamicPeople, FormatsAndRefusals) {
    check({
        {"$randomPhoneNumber", "[2-9][0-9]{2}-[2-9][0-9]{2}-[0-9]{4}"},
        {"$randomPhoneNumberExt", "[1-9]{2}-[2-9][0-9]{2}-[2-9][0-9]{2}-[0-9]{4}"},
        {"$randomPostalCode", "[0-9]{5}"},
        {"$randomAge(30, 30)", "30"},
        {"$randomAge", "(1[89]|[2-7][0-9]|80)"},
        {"$randomAge(90)", nullptr},
        {"$randomAge(0, 151)", nullptr},
        {"$randomAge(150, 150)", "150"},
        {"$randomAge(0, 0)", "0"},
        {"$randomBirthdate(150, 150)", "18[0-9]{2}-[0-9]{2}-[0-9]{2}|19[0-9]{2}-[0-9]{2}-[0-9]{2}"},
        {"$randomBirthdate(151, 151)", nullptr},
        {"$randomAge(-1)", nullptr},
        {"$randomBirthdate(0, 151)", nullptr},
        {"$randomBirthdate(5, 4)", nullptr},
        {"$randomE164Phone(de)", "\\+49(151[0-9]{8}|17[0-9]{9})"},
        {"$randomE164Phone(DE)", "\\+49(151[0-9]{8}|17[0-9]{9})"},
        {"$randomE164Phone(US)", "\\+1[2-9][0-9]{2}[2-9][0-9]{6}"},
        {"$randomE164Phone", "\\+[0-9]{8,15}"},
        {"$randomE164Phone(USA)", nullptr},
        {"$randomE164Phone(XX)", nullptr},
        {"$randomLatitude(10, 10)", "10\\.0000"},
        {"$randomLatitude", "-?[0-9]{1,2}\\.[0-9]{4}"},
        {"$randomLatitude(-91)", nullptr},
        {"$randomLatitude(20, 10)", nullptr},
        {"$randomLatitude(-90, -90)", "-90\\.0000"},
        {"$randomLatitude(90, 90)", "90\\.0000"},
        {"$randomLatitude(0, 90.00001)", nullptr},
        {"$randomLongitude(-180, -180)", "-180\\.0000"},
        {"$randomLongitude(180, 180)", "180\\.0000"},
        {"$randomLongitude(-180.00001)", nullptr},
        {"$randomLongitude(170, 180)", "1[78][0-9]\\.[0-9]{4}"},
        {"$randomCoordinates", "-?[0-9]{1,2}\\.[0-9]{4},-?[0-9]{1,3}\\.[0-9]{4}"},
        {"$randomStreetAddress", "[1-9][0-9]{0,3} [A-Z][a-z]+ [A-Z][a-z]+"},
        {"$randomJobTitle", "[A-Z][a-z]+ [A-Z][a-z]+ [A-Z][a-z]+"},
        {"$randomFullName", "[^ ]+ .+"},
        {"$randomCountryCode", "[A-Z]{2}"},
        {"$randomCountryCodeAlpha3", "[A-Z]{3}"},
        {"$randomStateAbbr", "[A-Z]{2}"},
    });
    for (int i = 0; i < 100; ++i) EXPECT_LE(std::stod(must("$randomLongitude(170, 180)")), 180.0);
}

TEST(DynamicPeople, BirthdateGivesAnAgeInRange) {
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    auto age_of = [&](const std::string& date) {
        const int y = std::stoi(date.substr(0, 4));
        const unsigned m = static_cast<unsigned>(std::stoi(date.substr(5, 2))),
                       d = static_cast<unsigned>(std::stoi(date.substr(8, 2)));
        int age = static_cast<int>(today.year()) - y;
        if (std::pair(static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day())) < std::pair(m, d))
            --age;
        return age;
    };
    std::set<int> ages;
    for (int i = 0; i < testing::draws; ++i) {
        const auto b = must("$randomBirthdate(30, 32)");
        ASSERT_TRUE(matches(b, "[0-9]{4}-[0-9]{2}-[0-9]{2}")) << b;
        ages.insert(age_of(b));
        EXPECT_EQ(age_of(must("$randomBirthdate(0, 0)")), 0);
    }
    EXPECT_EQ(ages, (std::set<int>{30, 31, 32}));
}

TEST(DynamicInternet, FormatsOfAddressesAndNames) {
    check({
        {"$randomEmail", "[a-z0-9._]+@example\\.(com|net|org)"},
        {"$randomExampleEmail", "[A-Za-z0-9._]+@example\\.(com|net|org)"},
        {"$randomUserName", "[A-Za-z]+([._][A-Za-z]+[0-9]{0,2}|[0-9]{1,2})"},
        {"$randomDomainWord", "[a-z]+"},
        {"$randomDomainName", "[a-z]+\\.(com|net|org|io|dev|app|info|biz|co|name)"},
        {"$randomUrl", "https://[a-z]+\\.[a-z]+"},
        {"$randomIPV6", "[0-9a-f]{4}(:[0-9a-f]{4}){7}"},
        {"$randomMACAddress", "[0-9a-f][02468ace](:[0-9a-f]{2}){5}"},
        {"$randomSemver", "[0-9]\\.([0-9]|1[0-9]|20)\\.([0-9]|[12][0-9]|30)"},
        {"$randomPort", "[0-9]{4,5}"},
        {"$randomHttpStatus", "[2-5][0-9]{2}"},
    });
    for (int i = 0; i < 500; ++i) {
        const auto ip = must("$randomIP");
        ASSERT_TRUE(matches(ip, "[0-9]{1,3}(\\.[0-9]{1,3}){3}")) << ip;
        EXPECT_FALSE(ip.starts_with("0.") || ip.starts_with("10.") || ip.starts_with("127.")) << ip;
        EXPECT_FALSE(ip.ends_with(".0") || ip.ends_with(".255")) << ip;
        EXPECT_LE(std::stoi(ip), 223);
        const auto priv = must("$randomPrivateIP");
        EXPECT_TRUE(matches(
            priv, "10(\\.[0-9]{1,3}){3}|172\\.(1[6-9]|2[0-9]|3[01])(\\.[0-9]{1,3}){2}|192\\.168(\\.[0-9]{1,3}){2}"))
            << priv;
        EXPECT_GE(std::stoi(must("$randomPort")), 1024);
    }
}

// Each value takes one of a few forms, drawn alike: enough draws see every form of each.
TEST(DynamicInternet, EveryFormOfANameOrAddressIsDrawn) {
    struct Forms {
        const char* call;
        std::vector<const char*> forms;  // patterns, one per form
    };
    const char* user[] = {"[A-Za-z]+\\.[A-Za-z]+", "[A-Za-z]+\\.[A-Za-z]+[0-9]{1,2}", "[A-Za-z]+_[A-Za-z]+",
                          "[A-Za-z]+[0-9]{1,2}"};
    const Forms table[] = {
        {"$randomUserName", {user, user + 4}},
        {"$randomExampleEmail",
         {"[A-Za-z]+\\.[A-Za-z]+@.+", "[A-Za-z]+\\.[A-Za-z]+[0-9]{1,2}@.+", "[A-Za-z]+_[A-Za-z]+@.+",
          "[A-Za-z]+[0-9]{1,2}@.+"}},
        {"$randomEmail", {"[a-z]+\\.[a-z]+@.+", "[a-z]+\\.[a-z]+[0-9]{1,2}@.+", "[a-z]+[0-9]{1,2}@.+"}},
        {"$randomPrivateIP", {"10\\..+", "172\\..+", "192\\.168\\..+"}},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.call);
        std::set<std::size_t> seen;
        for (int i = 0; i < 400; ++i) {
            const auto v = must(t.call);
            const auto form =
                std::find_if(t.forms.begin(), t.forms.end(), [&](const char* f) { return matches(v, f); });
            ASSERT_NE(form, t.forms.end()) << v;
            seen.insert(static_cast<std::size_t>(form - t.forms.begin()));
        }
        EXPECT_EQ(seen.size(), t.forms.size());
    }
}

// The number a user name or an address may end with runs from 1 to 99: both ends are drawn, 0 and
// 100 never.
TEST(DynamicInternet, NameNumbersRunFromOneTo99) {
    std::set<int> seen;
    for (int i = 0; i < 8000; ++i) {
        const auto name = must(i % 2 ? "$randomUserName" : "$randomEmail");
        const auto local = name.substr(0, name.find('@'));
        const auto digits = local.find_first_of("0123456789");
        if (digits != std::string::npos) seen.insert(std::stoi(local.substr(digits)));
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), 99);
    EXPECT_EQ(seen.size(), 99u);
}

TEST(DynamicInternet, UserNamesSpellOutLettersInsideAName) {
    // A user name starts with its first name in ASCII letters: a letter in the middle of a name is
    // spelt out like one at its end, and the letters after it are kept.
    const std::set<std::string> wanted{"Lucia", "Angel", "Francois", "Raphael", "Lukasz", "Jurgen", "Jose"};
    std::set<std::string> seen;
    for (int i = 0; i < 4000; ++i) {
        const auto name = must("$randomUserName");
        const auto first = name.substr(0, name.find_first_of("._0123456789"));
        if (wanted.contains(first)) seen.insert(first);
    }
    EXPECT_EQ(seen, wanted);
}

TEST(DynamicInternet, SemverPartsReachTheirLargestValueAndNoFurther) {
    // Each part is drawn below its own bound: 9, 20 and 30 are the largest, and enough draws see each.
    int most[3] = {0, 0, 0};
    for (int i = 0; i < 4000; ++i) {
        const auto v = must("$randomSemver");
        const auto dot1 = v.find('.'), dot2 = v.find('.', dot1 + 1);
        ASSERT_NE(dot2, std::string::npos) << v;
        const int parts[3] = {std::stoi(v.substr(0, dot1)), std::stoi(v.substr(dot1 + 1, dot2 - dot1 - 1)),
                              std::stoi(v.substr(dot2 + 1))};
        for (int k = 0; k < 3; ++k) most[k] = std::max(most[k], parts[k]);
    }
    EXPECT_EQ(most[0], 9);
    EXPECT_EQ(most[1], 20);
    EXPECT_EQ(most[2], 30);
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
