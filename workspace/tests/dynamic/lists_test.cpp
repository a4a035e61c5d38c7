// The word lists and tables behind the picking values: their sizes, the entries that every list
// starts with, and the short lists in full.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic {
namespace {

std::vector<std::string> first(const lists::List& l, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n && i < l.size(); ++i) out.emplace_back(l[i]);
    return out;
}

TEST(DynamicLists, SizesAndLeadingEntries) {
    struct Case {
        const char* value;
        const lists::List& list;
        std::size_t size;
        std::vector<std::string> leading;
    };
    const Case cases[] = {
        {"$randomEmoji", lists::emoji, 57, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x82"}},
        {"$randomAbbreviation", lists::abbreviation, 45, {"ADP", "AGP", "AI", "API", "ASCII"}},
        {"$randomNoun", lists::noun, 38, {"driver", "protocol", "bandwidth", "panel", "microchip"}},
        {"$randomVerb", lists::verb, 26, {"back up", "bypass", "hack", "override", "compress"}},
        {"$randomIngverb", lists::ingverb, 24, {"backing up", "bypassing", "hacking", "overriding", "compressing"}},
        {"$randomAdjective", lists::adjective, 27, {"auxiliary", "primary", "back-end", "digital", "open-source"}},
        {"$randomWeekday",
         lists::weekday,
         7,
         {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"}},
        {"$randomMonth", lists::month, 12, {"January", "February", "March"}},
        {"$randomTimezone", lists::timezone, 83, {"UTC", "Africa/Abidjan", "Africa/Cairo", "Africa/Casablanca"}},
        {"$randomFirstName", lists::first_name, 191, {"James", "Mary", "John", "Patricia", "Robert"}},
        {"$randomLastName", lists::last_name, 228, {"Smith"}},
        {"$randomNamePrefix", lists::name_prefix, 7, {"Mr.", "Mrs.", "Ms.", "Miss", "Mx.", "Dr.", "Prof."}},
        {"$randomNameSuffix",
         lists::name_suffix,
         12,
         {"Jr.", "Sr.", "I", "II", "III", "IV", "V", "MD", "DDS", "PhD", "DVM", "CPA"}},
        {"$randomGender", lists::gender, 3, {"female", "male", "non-binary"}},
        {"$randomJobArea", lists::job_area, 42, {"Solutions", "Program", "Brand", "Security", "Research"}},
        {"$randomJobDescriptor", lists::job_descriptor, 24, {"Lead", "Senior", "Direct", "Corporate", "Dynamic"}},
        {"$randomJobType", lists::job_type, 25, {"Supervisor", "Associate", "Executive", "Liaison", "Officer"}},
        {"$randomDomainSuffix",
         lists::domain_suffix,
         10,
         {"com", "net", "org", "io", "dev", "app", "info", "biz", "co", "name"}},
        {"$randomProtocol", lists::protocol, 2, {"http", "https"}},
        {"$randomHttpMethod", lists::http_method, 7, {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}},
        {"$randomUserAgent",
         lists::user_agent,
         13,
         {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
          "Safari/537.36"}},
        {"$randomCity", lists::city, 144, {"Tokyo", "Delhi", "Shanghai", "S\xC3\xA3o Paulo", "Mexico City"}},
        {"$randomLocale", lists::language_code, 81, {"af", "am", "ar", "az", "be"}},
        {"$randomLanguageTag", lists::language_tag, 50, {"en-US", "en-GB", "en-AU", "en-CA", "en-IN"}},
        {"$randomTransactionType",
         lists::transaction_type,
         6,
         {"deposit", "withdrawal", "payment", "invoice", "refund", "transfer"}},
        {"$randomCompanySuffix",
         lists::company_suffix,
         16,
         {"Inc", "LLC", "Group", "Ltd", "GmbH", "AG", "SA", "SAS", "BV", "Pty Ltd", "Co", "KK", "Oy", "AB", "SpA",
          "PLC"}},
        {"$randomBsAdjective",
         lists::bs_adjective,
         60,
         {"clicks-and-mortar", "value-added", "vertical", "proactive", "robust"}},
        {"$randomBsBuzz", lists::bs_buzz, 53, {"implement", "utilize", "integrate", "streamline", "optimize"}},
        {"$randomBsNoun", lists::bs_noun, 41, {"synergies", "paradigms", "markets", "partnerships", "infrastructures"}},
        {"$randomCatchPhraseAdjective",
         lists::catch_phrase_adjective,
         90,
         {"Adaptive", "Advanced", "Ameliorated", "Assimilated", "Automated"}},
        {"$randomCatchPhraseDescriptor",
         lists::catch_phrase_descriptor,
         95,
         {"24 hour", "24/7", "3rd generation", "4th generation", "5th generation"}},
        {"$randomCatchPhraseNoun",
         lists::catch_phrase_noun,
         92,
         {"ability", "access", "adapter", "algorithm", "alliance"}},
        {"$randomProduct", lists::product, 44, {"Chair", "Car", "Computer", "Keyboard", "Mouse"}},
        {"$randomProductAdjective", lists::product_adjective, 26, {"Small", "Ergonomic"}},
        {"$randomProductMaterial", lists::product_material, 22, {"Steel", "Wooden", "Concrete", "Plastic", "Cotton"}},
        {"$randomDepartment", lists::department, 24, {"Books", "Movies", "Music", "Games", "Electronics"}},
        {"$randomDirectoryPath",
         lists::directory_path,
         25,
         {"/usr/bin", "/usr/local/bin", "/usr/lib", "/usr/share", "/usr/local/share"}},
        {"$randomDatabaseColumn", lists::database_column, 21, {"id", "title", "name", "email", "phone"}},
        {"$randomDatabaseType", lists::database_type, 27, {"int", "varchar", "text", "date", "datetime"}},
        {"$randomDatabaseCollation",
         lists::database_collation,
         12,
         {"utf8_unicode_ci", "utf8_general_ci", "utf8_bin", "ascii_bin", "ascii_general_ci", "cp1250_bin",
          "cp1250_general_ci", "latin1_swedish_ci", "utf8mb4_unicode_ci", "utf8mb4_general_ci", "utf8mb4_0900_ai_ci",
          "utf8mb4_bin"}},
        {"$randomDatabaseEngine",
         lists::database_engine,
         6,
         {"InnoDB", "MyISAM", "MEMORY", "CSV", "BLACKHOLE", "ARCHIVE"}},
        {"$randomColor", lists::color, 31, {"red", "green", "blue", "yellow", "purple"}},
        {"$randomLoremWord",
         lists::lorem,
         183,
         {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do", "eiusmod",
          "tempor"}},
        {"$randomStreetName words",
         lists::street_word,
         55,
         {"Oak", "Maple", "Cedar", "Elm", "Pine", "Willow", "Birch", "Lake", "Hill", "Park"}},
        {"$randomStreetName types", lists::street_type, 20, {"Street",    "Avenue", "Road",   "Lane",    "Drive",
                                                             "Boulevard", "Way",    "Court",  "Place",   "Terrace",
                                                             "Crescent",  "Close",  "Square", "Parkway", "Row",
                                                             "Walk",      "Circle", "Trail",  "Grove",   "Gardens"}},
        {"$randomBankAccountName",
         lists::bank_account_kind,
         8,
         {"Checking", "Savings", "Money Market", "Investment", "Home Loan", "Credit Card", "Auto Loan",
          "Personal Loan"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.list.size(), c.size);
        EXPECT_EQ(first(c.list, c.leading.size()), c.leading);
    }
}

TEST(DynamicLists, LoremWordsAreDistinct) {
    const std::set<std::string_view> distinct(lists::lorem.begin(), lists::lorem.end());
    EXPECT_EQ(distinct.size(), lists::lorem.size());
}

TEST(DynamicLists, Tables) {
    ASSERT_EQ(lists::countries.size(), 249u);
    EXPECT_EQ(lists::countries[0].alpha2, "AD");
    EXPECT_EQ(lists::countries[0].alpha3, "AND");
    EXPECT_EQ(lists::countries[0].name, "Andorra");
    EXPECT_EQ(lists::countries[1].name, "United Arab Emirates");
    for (std::size_t i = 1; i < lists::countries.size(); ++i)
        EXPECT_LT(lists::countries[i - 1].alpha2, lists::countries[i].alpha2);

    ASSERT_EQ(lists::currencies.size(), 70u);
    EXPECT_EQ(lists::currencies[0].code, "USD");
    EXPECT_EQ(lists::currencies[0].name, "US Dollar");
    EXPECT_EQ(lists::currencies[0].symbol, "$");
    EXPECT_EQ(lists::currencies[4].name, "Yuan Renminbi");

    ASSERT_EQ(lists::states.size(), 50u);
    EXPECT_EQ(lists::states.front().name, "Alabama");
    EXPECT_EQ(lists::states.front().code, "AL");
    EXPECT_EQ(lists::states.back().name, "Wyoming");
    EXPECT_EQ(lists::states.back().code, "WY");

    const std::vector<std::uint16_t> statuses(lists::http_statuses.begin(), lists::http_statuses.end());
    const std::vector<std::uint16_t> want = {200, 201, 202, 204, 206, 301, 302, 303, 304, 307, 308,
                                             400, 401, 403, 404, 405, 406, 409, 410, 412, 413, 415,
                                             418, 422, 425, 428, 429, 431, 500, 501, 502, 503, 504};
    EXPECT_EQ(statuses, want);
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
