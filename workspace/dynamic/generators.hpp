#pragma once
// The generators of dynamic values that do more than pick one entry of one list, by family. The
// catalogue (catalog.cpp) names each one; a single-list picker is a template there.
#include "workspace/dynamic/generator.hpp"

namespace tavrel::workspace::dynamic::gen {

// Identifiers (ids.cpp)
Value uuid_v4(const Call&);
Value uuid_v7(const Call&);
Value ulid(const Call&);
Value nanoid(const Call&);
Value object_id(const Call&);
Value snowflake(const Call&);
Value traceparent(const Call&);
Value random_hex(const Call&);

// Numbers and random text (numbers.cpp)
Value random_int(const Call&);
Value random_float(const Call&);
Value random_digits(const Call&);
Value random_int64(const Call&);
Value random_boolean(const Call&);
Value random_alphanumeric(const Call&);
Value random_string(const Call&);
Value random_password(const Call&);
Value random_strong_password(const Call&);
Value random_base64(const Call&);
Value random_unicode_string(const Call&);
Value random_from(const Call&);
Value random_slug(const Call&);

// Words and lorem ipsum (words.cpp)
Value random_word(const Call&);
Value random_words(const Call&);
Value random_phrase(const Call&);
Value lorem_word(const Call&);
Value lorem_words(const Call&);
Value lorem_sentence(const Call&);
Value lorem_sentences(const Call&);
Value lorem_paragraph(const Call&);
Value lorem_paragraphs(const Call&);
Value lorem_text(const Call&);
Value lorem_slug(const Call&);
Value lorem_lines(const Call&);

// Dates and times (dates.cpp)
Value timestamp(const Call&);
Value timestamp_ms(const Call&);
Value iso_timestamp(const Call&);
Value iso_date(const Call&);
Value today(const Call&);
Value tomorrow(const Call&);
Value yesterday(const Call&);
Value http_date(const Call&);
Value random_datetime(const Call&);
Value random_date(const Call&);
Value random_time(const Call&);
Value random_date_past(const Call&);
Value random_date_future(const Call&);
Value random_date_recent(const Call&);

// People and places (people.cpp)
Value full_name(const Call&);
Value birthdate(const Call&);
Value age(const Call&);
Value phone_number(const Call&);
Value phone_number_ext(const Call&);
Value e164_phone(const Call&);
Value job_title(const Call&);
Value country(const Call&);
Value country_code(const Call&);
Value country_code_alpha3(const Call&);
Value street_name(const Call&);
Value street_address(const Call&);
Value state(const Call&);
Value state_abbr(const Call&);
Value postal_code(const Call&);
Value latitude(const Call&);
Value longitude(const Call&);
Value coordinates(const Call&);

// Internet (internet.cpp)
Value email(const Call&);
Value example_email(const Call&);
Value user_name(const Call&);
Value domain_name(const Call&);
Value domain_word(const Call&);
Value url(const Call&);
Value ip(const Call&);
Value ipv6(const Call&);
Value private_ip(const Call&);
Value mac_address(const Call&);
Value port(const Call&);
Value http_status(const Call&);
Value semver(const Call&);

// Finance (finance.cpp)
Value bank_account(const Call&);
Value bank_account_name(const Call&);
Value iban(const Call&);
Value bic(const Call&);
Value credit_card_mask(const Call&);
Value credit_card_number(const Call&);
Value credit_card_cvv(const Call&);
Value credit_card_expiry(const Call&);
Value currency_code(const Call&);
Value currency_name(const Call&);
Value currency_symbol(const Call&);
Value bitcoin(const Call&);

// Business and commerce (business.cpp)
Value company_name(const Call&);
Value bs(const Call&);
Value catch_phrase(const Call&);
Value price(const Call&);
Value product_name(const Call&);
Value isbn10(const Call&);
Value isbn13(const Call&);
Value ean13(const Call&);
Value upc(const Call&);

// Files, images and colours (files.cpp)
Value file_name(const Call&);
Value file_type(const Call&);
Value file_ext(const Call&);
Value common_file_name(const Call&);
Value common_file_type(const Call&);
Value common_file_ext(const Call&);
Value file_path(const Call&);
Value mime_type(const Call&);
Value avatar_image(const Call&);
Value image_url(const Call&);
Value image_data_uri(const Call&);
template <std::size_t Category>
Value category_image(const Call&);  // Category indexes image_categories
Value hex_color(const Call&);
Value rgb_color(const Call&);
Value hsl_color(const Call&);

inline constexpr std::string_view image_categories[] = {"abstract", "animals", "business",  "cats",
                                                        "city",     "food",    "nightlife", "fashion",
                                                        "people",   "nature",  "sports",    "transport"};

}  // namespace tavrel::workspace::dynamic::gen
