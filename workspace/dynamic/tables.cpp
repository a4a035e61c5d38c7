// The code tables of dynamic values: countries (ISO 3166-1), currencies (ISO 4217), US states and
// HTTP status codes.
#include <array>

#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::lists {
namespace {

constexpr auto k_countries = std::to_array<Country>({
    {"AD", "AND", "Andorra"}, {"AE", "ARE", "United Arab Emirates"}, {"AF", "AFG", "Afghanistan"},
    {"AG", "ATG", "Antigua and Barbuda"}, {"AI", "AIA", "Anguilla"}, {"AL", "ALB", "Albania"},
    {"AM", "ARM", "Armenia"}, {"AO", "AGO", "Angola"}, {"AQ", "ATA", "Antarctica"}, {"AR", "ARG", "Argentina"},
    {"AS", "ASM", "American Samoa"}, {"AT", "AUT", "Austria"}, {"AU", "AUS", "Australia"}, {"AW", "ABW", "Aruba"},
    {"AX", "ALA", "Åland Islands"}, {"AZ", "AZE", "Azerbaijan"}, {"BA", "BIH", "Bosnia and Herzegovina"},
    {"BB", "BRB", "Barbados"}, {"BD", "BGD", "Bangladesh"}, {"BE", "BEL", "Belgium"}, {"BF", "BFA", "Burkina Faso"},
    {"BG", "BGR", "Bulgaria"}, {"BH", "BHR", "Bahrain"}, {"BI", "BDI", "Burundi"}, {"BJ", "BEN", "Benin"},
    {"BL", "BLM", "Saint Barthélemy"}, {"BM", "BMU", "Bermuda"}, {"BN", "BRN", "Brunei"}, {"BO", "BOL", "Bolivia"},
    {"BQ", "BES", "Caribbean Netherlands"}, {"BR", "BRA", "Brazil"}, {"BS", "BHS", "Bahamas"},
    {"BT", "BTN", "Bhutan"}, {"BV", "BVT", "Bouvet Island"}, {"BW", "BWA", "Botswana"}, {"BY", "BLR", "Belarus"},
    {"BZ", "BLZ", "Belize"}, {"CA", "CAN", "Canada"}, {"CC", "CCK", "Cocos (Keeling) Islands"},
    {"CD", "COD", "DR Congo"}, {"CF", "CAF", "Central African Republic"}, {"CG", "COG", "Republic of the Congo"},
    {"CH", "CHE", "Switzerland"}, {"CI", "CIV", "Côte d'Ivoire"}, {"CK", "COK", "Cook Islands"},
    {"CL", "CHL", "Chile"}, {"CM", "CMR", "Cameroon"}, {"CN", "CHN", "China"}, {"CO", "COL", "Colombia"},
    {"CR", "CRI", "Costa Rica"}, {"CU", "CUB", "Cuba"}, {"CV", "CPV", "Cape Verde"}, {"CW", "CUW", "Curaçao"},
    {"CX", "CXR", "Christmas Island"}, {"CY", "CYP", "Cyprus"}, {"CZ", "CZE", "Czechia"}, {"DE", "DEU", "Germany"},
    {"DJ", "DJI", "Djibouti"}, {"DK", "DNK", "Denmark"}, {"DM", "DMA", "Dominica"},
    {"DO", "DOM", "Dominican Republic"}, {"DZ", "DZA", "Algeria"}, {"EC", "ECU", "Ecuador"},
    {"EE", "EST", "Estonia"}, {"EG", "EGY", "Egypt"}, {"EH", "ESH", "Western Sahara"}, {"ER", "ERI", "Eritrea"},
    {"ES", "ESP", "Spain"}, {"ET", "ETH", "Ethiopia"}, {"FI", "FIN", "Finland"}, {"FJ", "FJI", "Fiji"},
    {"FK", "FLK", "Falkland Islands"}, {"FM", "FSM", "Micronesia"}, {"FO", "FRO", "Faroe Islands"},
    {"FR", "FRA", "France"}, {"GA", "GAB", "Gabon"}, {"GB", "GBR", "United Kingdom"}, {"GD", "GRD", "Grenada"},
    {"GE", "GEO", "Georgia"}, {"GF", "GUF", "French Guiana"}, {"GG", "GGY", "Guernsey"}, {"GH", "GHA", "Ghana"},
    {"GI", "GIB", "Gibraltar"}, {"GL", "GRL", "Greenland"}, {"GM", "GMB", "Gambia"}, {"GN", "GIN", "Guinea"},
    {"GP", "GLP", "Guadeloupe"}, {"GQ", "GNQ", "Equatorial Guinea"}, {"GR", "GRC", "Greece"},
    {"GS", "SGS", "South Georgia and the South Sandwich Islands"}, {"GT", "GTM", "Guatemala"}, {"GU", "GUM", "Guam"},
    {"GW", "GNB", "Guinea-Bissau"}, {"GY", "GUY", "Guyana"}, {"HK", "HKG", "Hong Kong"},
    {"HM", "HMD", "Heard Island and McDonald Islands"}, {"HN", "HND", "Honduras"}, {"HR", "HRV", "Croatia"},
    {"HT", "HTI", "Haiti"}, {"HU", "HUN", "Hungary"}, {"ID", "IDN", "Indonesia"}, {"IE", "IRL", "Ireland"},
    {"IL", "ISR", "Israel"}, {"IM", "IMN", "Isle of Man"}, {"IN", "IND", "India"},
    {"IO", "IOT", "British Indian Ocean Territory"}, {"IQ", "IRQ", "Iraq"}, {"IR", "IRN", "Iran"},
    {"IS", "ISL", "Iceland"}, {"IT", "ITA", "Italy"}, {"JE", "JEY", "Jersey"}, {"JM", "JAM", "Jamaica"},
    {"JO", "JOR", "Jordan"}, {"JP", "JPN", "Japan"}, {"KE", "KEN", "Kenya"}, {"KG", "KGZ", "Kyrgyzstan"},
    {"KH", "KHM", "Cambodia"}, {"KI", "KIR", "Kiribati"}, {"KM", "COM", "Comoros"},
    {"KN", "KNA", "Saint Kitts and Nevis"}, {"KP", "PRK", "North Korea"}, {"KR", "KOR", "South Korea"},
    {"KW", "KWT", "Kuwait"}, {"KY", "CYM", "Cayman Islands"}, {"KZ", "KAZ", "Kazakhstan"}, {"LA", "LAO", "Laos"},
    {"LB", "LBN", "Lebanon"}, {"LC", "LCA", "Saint Lucia"}, {"LI", "LIE", "Liechtenstein"},
    {"LK", "LKA", "Sri Lanka"}, {"LR", "LBR", "Liberia"}, {"LS", "LSO", "Lesotho"}, {"LT", "LTU", "Lithuania"},
    {"LU", "LUX", "Luxembourg"}, {"LV", "LVA", "Latvia"}, {"LY", "LBY", "Libya"}, {"MA", "MAR", "Morocco"},
    {"MC", "MCO", "Monaco"}, {"MD", "MDA", "Moldova"}, {"ME", "MNE", "Montenegro"}, {"MF", "MAF", "Saint Martin"},
    {"MG", "MDG", "Madagascar"}, {"MH", "MHL", "Marshall Islands"}, {"MK", "MKD", "North Macedonia"},
    {"ML", "MLI", "Mali"}, {"MM", "MMR", "Myanmar"}, {"MN", "MNG", "Mongolia"}, {"MO", "MAC", "Macao"},
    {"MP", "MNP", "Northern Mariana Islands"}, {"MQ", "MTQ", "Martinique"}, {"MR", "MRT", "Mauritania"},
    {"MS", "MSR", "Montserrat"}, {"MT", "MLT", "Malta"}, {"MU", "MUS", "Mauritius"}, {"MV", "MDV", "Maldives"},
    {"MW", "MWI", "Malawi"}, {"MX", "MEX", "Mexico"}, {"MY", "MYS", "Malaysia"}, {"MZ", "MOZ", "Mozambique"},
    {"NA", "NAM", "Namibia"}, {"NC", "NCL", "New Caledonia"}, {"NE", "NER", "Niger"},
    {"NF", "NFK", "Norfolk Island"}, {"NG", "NGA", "Nigeria"}, {"NI", "NIC", "Nicaragua"},
    {"NL", "NLD", "Netherlands"}, {"NO", "NOR", "Norway"}, {"NP", "NPL", "Nepal"}, {"NR", "NRU", "Nauru"},
    {"NU", "NIU", "Niue"}, {"NZ", "NZL", "New Zealand"}, {"OM", "OMN", "Oman"}, {"PA", "PAN", "Panama"},
    {"PE", "PER", "Peru"}, {"PF", "PYF", "French Polynesia"}, {"PG", "PNG", "Papua New Guinea"},
    {"PH", "PHL", "Philippines"}, {"PK", "PAK", "Pakistan"}, {"PL", "POL", "Poland"},
    {"PM", "SPM", "Saint Pierre and Miquelon"}, {"PN", "PCN", "Pitcairn Islands"}, {"PR", "PRI", "Puerto Rico"},
    {"PS", "PSE", "Palestine"}, {"PT", "PRT", "Portugal"}, {"PW", "PLW", "Palau"}, {"PY", "PRY", "Paraguay"},
    {"QA", "QAT", "Qatar"}, {"RE", "REU", "Réunion"}, {"RO", "ROU", "Romania"}, {"RS", "SRB", "Serbia"},
    {"RU", "RUS", "Russia"}, {"RW", "RWA", "Rwanda"}, {"SA", "SAU", "Saudi Arabia"},
    {"SB", "SLB", "Solomon Islands"}, {"SC", "SYC", "Seychelles"}, {"SD", "SDN", "Sudan"}, {"SE", "SWE", "Sweden"},
    {"SG", "SGP", "Singapore"}, {"SH", "SHN", "Saint Helena, Ascension and Tristan da Cunha"},
    {"SI", "SVN", "Slovenia"}, {"SJ", "SJM", "Svalbard and Jan Mayen"}, {"SK", "SVK", "Slovakia"},
    {"SL", "SLE", "Sierra Leone"}, {"SM", "SMR", "San Marino"}, {"SN", "SEN", "Senegal"}, {"SO", "SOM", "Somalia"},
    {"SR", "SUR", "Suriname"}, {"SS", "SSD", "South Sudan"}, {"ST", "STP", "São Tomé and Príncipe"},
    {"SV", "SLV", "El Salvador"}, {"SX", "SXM", "Sint Maarten"}, {"SY", "SYR", "Syria"}, {"SZ", "SWZ", "Eswatini"},
    {"TC", "TCA", "Turks and Caicos Islands"}, {"TD", "TCD", "Chad"},
    {"TF", "ATF", "French Southern and Antarctic Lands"}, {"TG", "TGO", "Togo"}, {"TH", "THA", "Thailand"},
    {"TJ", "TJK", "Tajikistan"}, {"TK", "TKL", "Tokelau"}, {"TL", "TLS", "Timor-Leste"},
    {"TM", "TKM", "Turkmenistan"}, {"TN", "TUN", "Tunisia"}, {"TO", "TON", "Tonga"}, {"TR", "TUR", "Türkiye"},
    {"TT", "TTO", "Trinidad and Tobago"}, {"TV", "TUV", "Tuvalu"}, {"TW", "TWN", "Taiwan"},
    {"TZ", "TZA", "Tanzania"}, {"UA", "UKR", "Ukraine"}, {"UG", "UGA", "Uganda"},
    {"UM", "UMI", "United States Minor Outlying Islands"}, {"US", "USA", "United States"},
    {"UY", "URY", "Uruguay"}, {"UZ", "UZB", "Uzbekistan"}, {"VA", "VAT", "Vatican City"},
    {"VC", "VCT", "Saint Vincent and the Grenadines"}, {"VE", "VEN", "Venezuela"},
    {"VG", "VGB", "British Virgin Islands"}, {"VI", "VIR", "United States Virgin Islands"},
    {"VN", "VNM", "Vietnam"}, {"VU", "VUT", "Vanuatu"}, {"WF", "WLF", "Wallis and Futuna"}, {"WS", "WSM", "Samoa"},
    {"YE", "YEM", "Yemen"}, {"YT", "MYT", "Mayotte"}, {"ZA", "ZAF", "South Africa"}, {"ZM", "ZMB", "Zambia"},
    {"ZW", "ZWE", "Zimbabwe"},
});
static_assert(k_countries.size() == 249);

constexpr auto k_currencies = std::to_array<Currency>({
    {"USD", "US Dollar", "$"}, {"EUR", "Euro", "€"}, {"GBP", "Pound Sterling", "£"}, {"JPY", "Yen", "¥"},
    {"CNY", "Yuan Renminbi", "¥"}, {"CHF", "Swiss Franc", "CHF"}, {"CAD", "Canadian Dollar", "$"},
    {"AUD", "Australian Dollar", "$"}, {"NZD", "New Zealand Dollar", "$"}, {"HKD", "Hong Kong Dollar", "$"},
    {"SGD", "Singapore Dollar", "$"}, {"SEK", "Swedish Krona", "kr"}, {"NOK", "Norwegian Krone", "kr"},
    {"DKK", "Danish Krone", "kr"}, {"ISK", "Iceland Krona", "kr"}, {"PLN", "Zloty", "zł"},
    {"CZK", "Czech Koruna", "Kč"}, {"HUF", "Forint", "Ft"}, {"RON", "Romanian Leu", "lei"},
    {"BGN", "Bulgarian Lev", "лв"}, {"RSD", "Serbian Dinar", "дин."}, {"TRY", "Turkish Lira", "₺"},
    {"RUB", "Russian Ruble", "₽"}, {"UAH", "Hryvnia", "₴"}, {"ILS", "New Israeli Sheqel", "₪"},
    {"INR", "Indian Rupee", "₹"}, {"PKR", "Pakistan Rupee", "Rs"}, {"LKR", "Sri Lanka Rupee", "Rs"},
    {"NPR", "Nepalese Rupee", "Rs"}, {"BDT", "Taka", "৳"}, {"KRW", "Won", "₩"}, {"TWD", "New Taiwan Dollar", "$"},
    {"THB", "Baht", "฿"}, {"VND", "Dong", "₫"}, {"IDR", "Rupiah", "Rp"}, {"MYR", "Malaysian Ringgit", "RM"},
    {"PHP", "Philippine Peso", "₱"}, {"MXN", "Mexican Peso", "$"}, {"BRL", "Brazilian Real", "R$"},
    {"ARS", "Argentine Peso", "$"}, {"CLP", "Chilean Peso", "$"}, {"COP", "Colombian Peso", "$"},
    {"PEN", "Sol", "S/"}, {"UYU", "Peso Uruguayo", "$"}, {"ZAR", "Rand", "R"}, {"NGN", "Naira", "₦"},
    {"KES", "Kenyan Shilling", "KSh"}, {"GHS", "Ghana Cedi", "₵"}, {"EGP", "Egyptian Pound", "E£"},
    {"MAD", "Moroccan Dirham", "DH"}, {"TND", "Tunisian Dinar", "DT"}, {"AED", "UAE Dirham", "AED"},
    {"SAR", "Saudi Riyal", "﷼"}, {"QAR", "Qatari Rial", "QR"}, {"KWD", "Kuwaiti Dinar", "KD"},
    {"BHD", "Bahraini Dinar", "BD"}, {"OMR", "Rial Omani", "RO"}, {"JOD", "Jordanian Dinar", "JD"},
    {"KZT", "Tenge", "₸"}, {"GEL", "Lari", "₾"}, {"AMD", "Armenian Dram", "֏"}, {"AZN", "Azerbaijan Manat", "₼"},
    {"MNT", "Tugrik", "₮"}, {"KHR", "Riel", "៛"}, {"LAK", "Lao Kip", "₭"}, {"MMK", "Kyat", "K"},
    {"ETB", "Ethiopian Birr", "Br"}, {"TZS", "Tanzanian Shilling", "TSh"}, {"UGX", "Uganda Shilling", "USh"},
    {"XAF", "CFA Franc BEAC", "FCFA"},
});
static_assert(k_currencies.size() == 70);

constexpr auto k_states = std::to_array<State>({
    {"Alabama", "AL"}, {"Alaska", "AK"}, {"Arizona", "AZ"}, {"Arkansas", "AR"}, {"California", "CA"},
    {"Colorado", "CO"}, {"Connecticut", "CT"}, {"Delaware", "DE"}, {"Florida", "FL"}, {"Georgia", "GA"},
    {"Hawaii", "HI"}, {"Idaho", "ID"}, {"Illinois", "IL"}, {"Indiana", "IN"}, {"Iowa", "IA"},
    {"Kansas", "KS"}, {"Kentucky", "KY"}, {"Louisiana", "LA"}, {"Maine", "ME"}, {"Maryland", "MD"},
    {"Massachusetts", "MA"}, {"Michigan", "MI"}, {"Minnesota", "MN"}, {"Mississippi", "MS"}, {"Missouri", "MO"},
    {"Montana", "MT"}, {"Nebraska", "NE"}, {"Nevada", "NV"}, {"New Hampshire", "NH"}, {"New Jersey", "NJ"},
    {"New Mexico", "NM"}, {"New York", "NY"}, {"North Carolina", "NC"}, {"North Dakota", "ND"}, {"Ohio", "OH"},
    {"Oklahoma", "OK"}, {"Oregon", "OR"}, {"Pennsylvania", "PA"}, {"Rhode Island", "RI"},
    {"South Carolina", "SC"}, {"South Dakota", "SD"}, {"Tennessee", "TN"}, {"Texas", "TX"}, {"Utah", "UT"},
    {"Vermont", "VT"}, {"Virginia", "VA"}, {"Washington", "WA"}, {"West Virginia", "WV"}, {"Wisconsin", "WI"},
    {"Wyoming", "WY"},
});
static_assert(k_states.size() == 50);

constexpr auto k_http_statuses = std::to_array<std::uint16_t>({
    200, 201, 202, 204, 206, 301, 302, 303, 304, 307, 308, 400, 401, 403, 404, 405, 406,
    409, 410, 412, 413, 415, 418, 422, 425, 428, 429, 431, 500, 501, 502, 503, 504,
});
static_assert(k_http_statuses.size() == 33);

}  // namespace

const std::span<const Country> countries = k_countries;
const std::span<const Currency> currencies = k_currencies;
const std::span<const State> states = k_states;
const std::span<const std::uint16_t> http_statuses = k_http_statuses;

}  // namespace tavrel::workspace::dynamic::lists
