#pragma once
// The constant word lists and tables that dynamic values draw from. Each list is named after the
// value that picks from it; other generators combine them (a full name is a first and a last name).
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrel::workspace::dynamic::lists {

using List = std::span<const std::string_view>;

extern const List emoji, abbreviation, noun, verb, ingverb, adjective, weekday, month, timezone;
extern const List first_name, last_name, name_prefix, name_suffix, gender, job_area, job_descriptor, job_type;
extern const List domain_suffix, protocol, http_method, user_agent, city, language_code, language_tag;
extern const List transaction_type, company_suffix, bs_adjective, bs_buzz, bs_noun;
extern const List catch_phrase_adjective, catch_phrase_descriptor, catch_phrase_noun;
extern const List product, product_adjective, product_material, department, directory_path;
extern const List database_column, database_type, database_collation, database_engine, color;
extern const List lorem, street_word, street_type, bank_account_kind;

struct Country {
    std::string_view alpha2, alpha3, name;
};
struct Currency {
    std::string_view code, name, symbol;
};
struct State {
    std::string_view name, code;
};

extern const std::span<const Country> countries;            // ISO 3166-1, alpha-2 order (249)
extern const std::span<const Currency> currencies;          // ISO 4217 (70)
extern const std::span<const State> states;                 // the 50 US states, alphabetical
extern const std::span<const std::uint16_t> http_statuses;  // 33 codes

// The lists of $randomNoun, $randomAdjective, $randomVerb, $randomBsNoun, $randomBsBuzz,
// $randomCatchPhraseNoun, $randomProduct and $randomAbbreviation joined, keeping only entries made
// of ASCII letters and digits (built once).
List single_words();

}  // namespace tavrel::workspace::dynamic::lists
