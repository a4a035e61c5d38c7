// The catalogue of dynamic values: 170 entries in their fixed order (the front end lists them in
// this order, grouped), and the lookups over it.
#include "workspace/dynamic/catalog.hpp"

#include <array>
#include <unordered_map>

#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic {
namespace {

// A value that picks one entry of one list.
template <const lists::List* L>
Value pick(const Call& c) {
    return pick_copy(c.rng, *L);
}

using namespace gen;
using namespace lists;

constexpr auto k_entries = std::to_array<DynamicValueInfo>({
    // IDs
    {"$guid", "IDs", "A random UUID v4.", "611c2e81-2ccb-42d8-9ddc-2d0bfa65c1b4", "", uuid_v4},
    {"$uuid", "IDs", "A random UUID v4 (same as $guid).", "8d4a1c7e-52b3-4f0a-a9e1-6c2f0b7d3e95", "", uuid_v4},
    {"$randomUUID", "IDs", "A random UUID v4 (same as $guid).", "c3f9b2a4-7e61-4d8c-b05a-91e2d4f6a837", "", uuid_v4},
    {"$uuidv7", "IDs", "A time-ordered UUID v7: IDs made later sort after earlier ones.",
     "01992f3a-8b4c-7d2e-9f10-3a5b7c9d1e2f", "", uuid_v7},
    {"$ulid", "IDs", "A ULID: 26 characters, time-ordered, increasing within the program.",
     "01J8ZK3M7Q4VXN2B6T9YCRD5EF", "", ulid},
    {"$nanoid", "IDs", "A URL-safe Nano ID of 21 characters, or the size you give.", "V1StGXR8_Z5jdHi6B-myT", "(size)",
     nanoid},
    {"$objectId", "IDs", "A MongoDB ObjectId: 24 hex digits of time, process and counter.", "66f2a1c94b8e3d0a1f2c7b45",
     "", object_id},
    {"$snowflake", "IDs", "A snowflake ID: time, worker and sequence in one 64-bit number.", "1839402751968219136", "",
     snowflake},
    {"$traceparent", "IDs", "A W3C traceparent header value with random trace and parent IDs.",
     "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", "", traceparent},
    {"$randomHex", "IDs", "32 random hexadecimal digits, or the length you give.", "9f86d081884c7d659a2feaa0c55ad015",
     "(length)", random_hex},
    // Numbers
    {"$randomInt", "Numbers", "A random integer from 0 to 1000, or from min to max.", "802", "(min, max)", random_int},
    {"$randomFloat", "Numbers", "A random number from 0 to 1000 with 2 decimals, or your range and decimals.", "512.37",
     "(min, max, decimals)", random_float},
    {"$randomDigits", "Numbers", "6 random digits (leading zeros kept), or the length you give.", "047193", "(length)",
     random_digits},
    {"$randomInt64", "Numbers", "A random signed 64-bit integer over the whole range.", "-4611686018427387904", "",
     random_int64},
    {"$randomBoolean", "Numbers", "true or false.", "true", "", random_boolean},
    // Text
    {"$randomAlphaNumeric", "Text", "One random lower-case letter or digit, or the length you give.", "k", "(length)",
     random_alphanumeric},
    {"$randomString", "Text", "16 random letters and digits, or the length you give.", "aZ3kP9qLm2XwT7bR", "(length)",
     random_string},
    {"$randomPassword", "Text", "A random 15-character alphanumeric password, or the length you give.",
     "Wq4bLm8ZrT2ypHs", "(length)", random_password},
    {"$randomStrongPassword", "Text",
     "A 16-character password (or 4 and more you choose) with upper and lower case letters, digits and symbols.",
     "Hb3$kW8^nQ5*vJ1%", "(length)", random_strong_password},
    {"$randomBase64", "Text", "16 random bytes in Base64, or the number of bytes you give.",
     "q83vEjRWeJq8Nh2Fk0b9Xw==", "(bytes)", random_base64},
    {"$randomUnicodeString", "Text",
     "16 characters mixing accented Latin, Greek, Cyrillic, CJK, Arabic, Hebrew, Indic scripts and emoji, or the "
     "length you give.",
     "é漢ωمשन😀ñЖ日สวçλ한🚀", "(length)", random_unicode_string},
    {"$randomEmoji", "Text", "A random emoji.", "😀", "", pick<&emoji>},
    {"$randomFrom", "Text", "One of the values you list, e.g. $randomFrom(red, green, blue).", "green",
     "(values\u2026)", random_from},
    {"$randomSlug", "Text", "Three random lower-case words joined by hyphens, or the number of words you give.",
     "bandwidth-synergies-chair", "(words)", random_slug},
    {"$randomAbbreviation", "Text", "A tech abbreviation.", "JSON", "", pick<&abbreviation>},
    // Words
    {"$randomNoun", "Words", "A tech noun.", "bandwidth", "", pick<&noun>},
    {"$randomVerb", "Words", "A tech verb.", "compress", "", pick<&verb>},
    {"$randomIngverb", "Words", "A tech verb ending in -ing.", "synthesizing", "", pick<&ingverb>},
    {"$randomAdjective", "Words", "A tech adjective.", "redundant", "", pick<&adjective>},
    {"$randomWord", "Words", "One single word.", "protocol", "", random_word},
    {"$randomWords", "Words", "2 to 5 single words joined by spaces, or the count you give.", "matrix deploy ROI",
     "(count)", random_words},
    {"$randomPhrase", "Words", "A tech-jargon sentence.", "We need to parse the wireless SQL panel!", "",
     random_phrase},
    // Lorem ipsum
    {"$randomLoremWord", "Lorem ipsum", "One lorem ipsum word.", "dolor", "", lorem_word},
    {"$randomLoremWords", "Lorem ipsum", "Three lorem ipsum words, or the count you give.", "sit amet elit", "(count)",
     lorem_words},
    {"$randomLoremSentence", "Lorem ipsum", "A lorem ipsum sentence of 3 to 10 words, or the words you give.",
     "Tempor incididunt ut labore et dolore.", "(words)", lorem_sentence},
    {"$randomLoremSentences", "Lorem ipsum", "2 to 6 lorem ipsum sentences, or the count you give.",
     "Magna aliqua enim. Minim veniam quis nostrud.", "(count)", lorem_sentences},
    {"$randomLoremParagraph", "Lorem ipsum", "A paragraph of 3 to 6 lorem ipsum sentences, or the sentences you give.",
     "Duis aute irure dolor. In reprehenderit in voluptate velit. Esse cillum dolore.", "(sentences)", lorem_paragraph},
    {"$randomLoremParagraphs", "Lorem ipsum",
     "Three lorem ipsum paragraphs on separate lines, or the count you give (up to 1000).",
     "Nemo enim ipsam. Quia voluptas sit.\nNeque porro quisquam. Est qui dolorem.", "(count)", lorem_paragraphs},
    {"$randomLoremText", "Lorem ipsum", "A lorem ipsum text of 1 to 5 sentences.", "Ut enim ad minim veniam.", "",
     lorem_text},
    {"$randomLoremSlug", "Lorem ipsum", "Three lorem ipsum words joined by hyphens, or the words you give.",
     "lorem-ipsum-dolor", "(words)", lorem_slug},
    {"$randomLoremLines", "Lorem ipsum", "1 to 5 lorem ipsum sentences on separate lines, or the count you give.",
     "Sed do eiusmod.\nTempor incididunt ut labore.", "(count)", lorem_lines},
    // Dates & times
    {"$timestamp", "Dates & times", "The current Unix time in seconds; an offset such as +1h or -7d moves it.",
     "1790588467", "(offset)", timestamp},
    {"$timestampMs", "Dates & times", "The current Unix time in milliseconds; an offset such as +1h or -7d moves it.",
     "1790588467123", "(offset)", timestamp_ms},
    {"$isoTimestamp", "Dates & times", "The current UTC time in ISO 8601 with milliseconds; an offset moves it.",
     "2026-09-28T09:41:07.123Z", "(offset)", iso_timestamp},
    {"$isoDate", "Dates & times", "Today's UTC date as YYYY-MM-DD; an offset such as +30d moves it.", "2026-09-28",
     "(offset)", iso_date},
    {"$today", "Dates & times", "Today's UTC date as YYYY-MM-DD.", "2026-09-28", "", today},
    {"$tomorrow", "Dates & times", "Tomorrow's UTC date as YYYY-MM-DD.", "2026-09-29", "", tomorrow},
    {"$yesterday", "Dates & times", "Yesterday's UTC date as YYYY-MM-DD.", "2026-09-27", "", yesterday},
    {"$httpDate", "Dates & times", "The current time as an HTTP date; an offset moves it.",
     "Mon, 28 Sep 2026 09:41:07 GMT", "(offset)", http_date},
    {"$randomDateTime", "Dates & times",
     "A random ISO 8601 time within a year of now, or between two offsets such as (-30d, now).",
     "2026-03-14T16:22:05.481Z", "(from, to)", random_datetime},
    {"$randomDate", "Dates & times", "A random date within a year of now, or between two offsets.", "2026-03-14",
     "(from, to)", random_date},
    {"$randomTime", "Dates & times", "A random time of day, HH:MM:SS.", "16:22:05", "", random_time},
    {"$randomDatePast", "Dates & times", "A random moment in the past year, or in the past days you give.",
     "Sat Mar 14 2026 16:22:05 GMT+0000", "(days)", random_date_past},
    {"$randomDateFuture", "Dates & times", "A random moment in the next year, or in the next days you give.",
     "Thu Feb 11 2027 08:03:51 GMT+0000", "(days)", random_date_future},
    {"$randomDateRecent", "Dates & times", "A random moment in the last day, or in the last days you give.",
     "Sun Sep 27 2026 22:10:44 GMT+0000", "(days)", random_date_recent},
    {"$randomWeekday", "Dates & times", "A day of the week.", "Thursday", "", pick<&weekday>},
    {"$randomMonth", "Dates & times", "A month name.", "October", "", pick<&month>},
    {"$randomTimezone", "Dates & times", "An IANA time zone name.", "Europe/Berlin", "", pick<&timezone>},
    // People
    {"$randomFirstName", "People", "A first name.", "Sofia", "", pick<&first_name>},
    {"$randomLastName", "People", "A last name.", "Weber", "", pick<&last_name>},
    {"$randomFullName", "People", "A first and a last name.", "Sofia Weber", "", full_name},
    {"$randomNamePrefix", "People", "A name prefix.", "Dr.", "", pick<&name_prefix>},
    {"$randomNameSuffix", "People", "A name suffix.", "Jr.", "", pick<&name_suffix>},
    {"$randomGender", "People", "female, male or non-binary.", "female", "", pick<&gender>},
    {"$randomBirthdate", "People", "A birth date of someone aged 18 to 80 today, or between the ages you give.",
     "1987-04-12", "(minAge, maxAge)", birthdate},
    {"$randomAge", "People", "An age from 18 to 80, or from min to max.", "42", "(min, max)", age},
    {"$randomPhoneNumber", "People", "A US-style phone number.", "415-555-0132", "", phone_number},
    {"$randomPhoneNumberExt", "People", "A phone number with a two-digit prefix.", "27-415-555-0132", "",
     phone_number_ext},
    {"$randomE164Phone", "People", "A mobile number in E.164 form, from a random or the given country (e.g. DE).",
     "+4915123456789", "(country)", e164_phone},
    {"$randomJobArea", "People", "A job area.", "Research", "", pick<&job_area>},
    {"$randomJobDescriptor", "People", "A job descriptor.", "Senior", "", pick<&job_descriptor>},
    {"$randomJobTitle", "People", "A job title.", "Senior Research Liaison", "", job_title},
    {"$randomJobType", "People", "A job type.", "Liaison", "", pick<&job_type>},
    // Internet
    {"$randomEmail", "Internet", "A lower-case e-mail address at a documentation domain.", "sofia.weber24@example.com",
     "", email},
    {"$randomExampleEmail", "Internet", "An e-mail address at a documentation domain.", "Sofia.Weber@example.org", "",
     example_email},
    {"$randomUserName", "Internet", "A user name made of a first and a last name.", "Sofia.Weber24", "", user_name},
    {"$randomDomainName", "Internet", "A domain name.", "weber.io", "", domain_name},
    {"$randomDomainSuffix", "Internet", "A top-level domain.", "com", "", pick<&domain_suffix>},
    {"$randomDomainWord", "Internet", "A lower-case word for a domain.", "weber", "", domain_word},
    {"$randomUrl", "Internet", "An https URL.", "https://weber.io", "", url},
    {"$randomIP", "Internet", "A public-looking IPv4 address.", "93.184.216.34", "", ip},
    {"$randomIPV6", "Internet", "An IPv6 address in full form.", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "", ipv6},
    {"$randomPrivateIP", "Internet", "A private IPv4 address (10/8, 172.16/12 or 192.168/16).", "192.168.14.27", "",
     private_ip},
    {"$randomMACAddress", "Internet", "A unicast MAC address.", "3c:22:fb:8a:41:07", "", mac_address},
    {"$randomPort", "Internet", "A random non-privileged port, 1024 to 65535.", "51837", "", port},
    {"$randomProtocol", "Internet", "http or https.", "https", "", pick<&protocol>},
    {"$randomHttpMethod", "Internet", "An HTTP method.", "PATCH", "", pick<&http_method>},
    {"$randomHttpStatus", "Internet", "A common HTTP status code.", "404", "", http_status},
    {"$randomUserAgent", "Internet",
     "A current browser user agent (Chrome, Edge, Firefox, Safari; desktop and mobile).",
     "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
     "", pick<&user_agent>},
    {"$randomSemver", "Internet", "A semantic version number.", "3.14.7", "", semver},
    // Location
    {"$randomCountry", "Location", "A country name.", "Portugal", "", country},
    {"$randomCountryCode", "Location", "A two-letter country code.", "PT", "", country_code},
    {"$randomCountryCodeAlpha3", "Location", "A three-letter country code.", "PRT", "", country_code_alpha3},
    {"$randomCity", "Location", "A city name.", "São Paulo", "", pick<&city>},
    {"$randomStreetName", "Location", "A street name.", "Maple Avenue", "", street_name},
    {"$randomStreetAddress", "Location", "A house number and street name.", "5742 Maple Avenue", "", street_address},
    {"$randomState", "Location", "A US state.", "Oregon", "", state},
    {"$randomStateAbbr", "Location", "A US state's two-letter code.", "OR", "", state_abbr},
    {"$randomPostalCode", "Location", "A five-digit postal code.", "90210", "", postal_code},
    {"$randomLatitude", "Location", "A latitude with 4 decimals, or within min and max.", "52.5200", "(min, max)",
     latitude},
    {"$randomLongitude", "Location", "A longitude with 4 decimals, or within min and max.", "13.4050", "(min, max)",
     longitude},
    {"$randomCoordinates", "Location", "A latitude and a longitude joined by a comma.", "52.5200,13.4050", "",
     coordinates},
    {"$randomLocale", "Location", "An ISO 639-1 language code.", "de", "", pick<&language_code>},
    {"$randomLanguageCode", "Location", "An ISO 639-1 language code.", "fr", "", pick<&language_code>},
    {"$randomLanguageTag", "Location", "A BCP 47 language tag.", "en-GB", "", pick<&language_tag>},
    // Finance
    {"$randomBankAccount", "Finance", "An eight-digit account number.", "04718325", "", bank_account},
    {"$randomBankAccountName", "Finance", "A kind of bank account.", "Savings Account", "", bank_account_name},
    {"$randomBankAccountIban", "Finance", "A valid IBAN of a random or the given country (e.g. DE, NL).",
     "DE89370400440532013000", "(country)", iban},
    {"$randomBankAccountBic", "Finance", "An eight-character BIC.", "DEUTDEFF", "", bic},
    {"$randomCreditCardMask", "Finance", "Four digits, as shown for a masked card.", "4821", "", credit_card_mask},
    {"$randomCreditCardNumber", "Finance",
     "A test card number that passes the Luhn check, of a random or the given brand.", "4111111111111111", "(brand)",
     credit_card_number},
    {"$randomCreditCardCvv", "Finance", "A three-digit card security code.", "613", "", credit_card_cvv},
    {"$randomCreditCardExpiry", "Finance", "A card expiry 1 to 60 months ahead, MM/YY.", "07/29", "",
     credit_card_expiry},
    {"$randomTransactionType", "Finance", "A kind of transaction.", "refund", "", pick<&transaction_type>},
    {"$randomCurrencyCode", "Finance", "An ISO 4217 currency code.", "EUR", "", currency_code},
    {"$randomCurrencyName", "Finance", "A currency name.", "Euro", "", currency_name},
    {"$randomCurrencySymbol", "Finance", "A currency symbol.", "€", "", currency_symbol},
    {"$randomBitcoin", "Finance", "A Bitcoin address with a valid checksum.", "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", "",
     bitcoin},
    // Business
    {"$randomCompanyName", "Business", "A company name.", "Weber GmbH", "", company_name},
    {"$randomCompanySuffix", "Business", "A company suffix.", "LLC", "", pick<&company_suffix>},
    {"$randomBs", "Business", "A business buzz phrase.", "harness frictionless platforms", "", bs},
    {"$randomBsAdjective", "Business", "A business buzz adjective.", "frictionless", "", pick<&bs_adjective>},
    {"$randomBsBuzz", "Business", "A business buzz verb.", "harness", "", pick<&bs_buzz>},
    {"$randomBsNoun", "Business", "A business buzz noun.", "platforms", "", pick<&bs_noun>},
    {"$randomCatchPhrase", "Business", "A catch phrase.", "Future-proofed heuristic open architecture", "",
     catch_phrase},
    {"$randomCatchPhraseAdjective", "Business", "A catch-phrase adjective.", "Future-proofed", "",
     pick<&catch_phrase_adjective>},
    {"$randomCatchPhraseDescriptor", "Business", "A catch-phrase descriptor.", "heuristic", "",
     pick<&catch_phrase_descriptor>},
    {"$randomCatchPhraseNoun", "Business", "A catch-phrase noun.", "open architecture", "", pick<&catch_phrase_noun>},
    // Commerce
    {"$randomPrice", "Commerce", "A price from 0 to 1000 with two decimals, or from min to max.", "531.55",
     "(min, max)", price},
    {"$randomProduct", "Commerce", "A product.", "Chair", "", pick<&product>},
    {"$randomProductAdjective", "Commerce", "A product adjective.", "Handmade", "", pick<&product_adjective>},
    {"$randomProductMaterial", "Commerce", "A product material.", "Concrete", "", pick<&product_material>},
    {"$randomProductName", "Commerce", "A product name.", "Handmade Concrete Chair", "", product_name},
    {"$randomDepartment", "Commerce", "A shop department.", "Electronics", "", pick<&department>},
    {"$randomIsbn10", "Commerce", "An ISBN-10 with a valid check character.", "030640615X", "", isbn10},
    {"$randomIsbn13", "Commerce", "An ISBN-13 starting 978 with a valid check digit.", "9780306406157", "", isbn13},
    {"$randomEan13", "Commerce", "An EAN-13 barcode number with a valid check digit.", "4006381333931", "", ean13},
    {"$randomUpc", "Commerce", "A UPC-A barcode number with a valid check digit.", "036000291452", "", upc},
    // Files
    {"$randomFileName", "Files", "A file name with an extension.", "heuristic_socket.gltf", "", file_name},
    {"$randomFileType", "Files", "A top-level MIME type.", "image", "", file_type},
    {"$randomFileExt", "Files", "A file extension.", "woff2", "", file_ext},
    {"$randomCommonFileName", "Files", "A file name with a common extension.", "24_7_driver.pdf", "", common_file_name},
    {"$randomCommonFileType", "Files", "The top-level MIME type of a common file.", "application", "",
     common_file_type},
    {"$randomCommonFileExt", "Files", "A common file extension.", "png", "", common_file_ext},
    {"$randomFilePath", "Files", "An absolute file path.", "/var/log/modular_payload.json", "", file_path},
    {"$randomDirectoryPath", "Files", "An absolute directory path.", "/usr/local/bin", "", pick<&directory_path>},
    {"$randomMimeType", "Files", "A MIME type.", "application/json", "", mime_type},
    // Databases
    {"$randomDatabaseColumn", "Databases", "A database column name.", "createdAt", "", pick<&database_column>},
    {"$randomDatabaseType", "Databases", "A database column type.", "varchar", "", pick<&database_type>},
    {"$randomDatabaseCollation", "Databases", "A database collation.", "utf8mb4_unicode_ci", "",
     pick<&database_collation>},
    {"$randomDatabaseEngine", "Databases", "A database storage engine.", "InnoDB", "", pick<&database_engine>},
    // Images
    {"$randomAvatarImage", "Images", "The address of an avatar image.",
     "https://avatars.githubusercontent.com/u/4821937", "", avatar_image},
    {"$randomImageUrl", "Images", "The address of a 640x480 placeholder image, or the size you give.",
     "https://picsum.photos/seed/k3x9q2ab/640/480", "(width, height)", image_url},
    {"$randomAbstractImage", "Images", "An abstract placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/abstract?lock=4821", "(width, height)", category_image<0>},
    {"$randomAnimalsImage", "Images", "An animal placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/animals?lock=4821", "(width, height)", category_image<1>},
    {"$randomBusinessImage", "Images", "A business placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/business?lock=4821", "(width, height)", category_image<2>},
    {"$randomCatsImage", "Images", "A cat placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/cats?lock=4821", "(width, height)", category_image<3>},
    {"$randomCityImage", "Images", "A city placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/city?lock=4821", "(width, height)", category_image<4>},
    {"$randomFoodImage", "Images", "A food placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/food?lock=4821", "(width, height)", category_image<5>},
    {"$randomNightlifeImage", "Images", "A nightlife placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/nightlife?lock=4821", "(width, height)", category_image<6>},
    {"$randomFashionImage", "Images", "A fashion placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/fashion?lock=4821", "(width, height)", category_image<7>},
    {"$randomPeopleImage", "Images", "A people placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/people?lock=4821", "(width, height)", category_image<8>},
    {"$randomNatureImage", "Images", "A nature placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/nature?lock=4821", "(width, height)", category_image<9>},
    {"$randomSportsImage", "Images", "A sports placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/sports?lock=4821", "(width, height)", category_image<10>},
    {"$randomTransportImage", "Images", "A transport placeholder image, 640x480 or the size you give.",
     "https://loremflickr.com/640/480/transport?lock=4821", "(width, height)", category_image<11>},
    {"$randomImageDataUri", "Images", "A one-colour 640x480 SVG image as a data URI, or the size you give.",
     "data:image/svg+xml;charset=UTF-8,%3Csvg%20xmlns%3D...", "(width, height)", image_data_uri},
    // Colors
    {"$randomColor", "Colors", "A colour name.", "teal", "", pick<&color>},
    {"$randomHexColor", "Colors", "A hex colour.", "#47594a", "", hex_color},
    {"$randomRgbColor", "Colors", "A CSS rgb() colour.", "rgb(71, 89, 74)", "", rgb_color},
    {"$randomHslColor", "Colors", "A CSS hsl() colour.", "hsl(210, 45%, 38%)", "", hsl_color},
});
static_assert(k_entries.size() == catalog_size);

struct Index {
    std::unordered_map<std::string_view, const DynamicValueInfo*> exact;
    std::unordered_map<std::string, const DynamicValueInfo*> folded;  // ASCII lower case, first entry wins
};

const Index& index() {
    static const Index built = [] {
        Index ix;
        for (const auto& e : k_entries) {
            ix.exact.emplace(e.name, &e);
            ix.folded.emplace(ascii_lower(e.name), &e);
        }
        return ix;
    }();
    return built;
}

}  // namespace

const DynamicValueInfo* lookup(std::string_view name) {
    const auto& ix = index();
    if (const auto it = ix.exact.find(name); it != ix.exact.end()) return it->second;
    if (const auto it = ix.folded.find(ascii_lower(name)); it != ix.folded.end()) return it->second;
    return nullptr;
}

std::span<const DynamicValueInfo> entries() { return k_entries; }

std::vector<CatalogEntry> catalog() {
    std::vector<CatalogEntry> out;
    out.reserve(k_entries.size());
    for (const auto& e : k_entries)
        out.push_back({std::string(e.name), std::string(e.group), std::string(e.description), std::string(e.example),
                       std::string(e.args)});
    return out;
}

const std::vector<std::string>& names() {
    static const std::vector<std::string> built = [] {
        std::vector<std::string> out;
        out.reserve(k_entries.size());
        for (const auto& e : k_entries) out.emplace_back(e.name);
        return out;
    }();
    return built;
}

}  // namespace tavrel::workspace::dynamic
