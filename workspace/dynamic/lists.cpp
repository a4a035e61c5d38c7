// The word lists of dynamic values. Sizes are part of the contract (they set the odds of each
// entry), so each list states its size.
#include "workspace/dynamic/lists.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tavrel::workspace::dynamic::lists {
namespace {

using std::string_view_literals::operator""sv;

template <std::size_t N>
using Words = std::array<std::string_view, N>;

constexpr auto k_emoji = std::to_array<std::string_view>({
    "😀", "😂", "🥲", "😍", "🤔", "😎", "🙃", "😴", "🤯", "🥳", "😇", "🤖", "👻", "👽", "💩",
    "👍", "👎", "👏", "🙌", "🙏", "💪", "👋🏽", "👀", "🧠", "❤️", "🔥", "✨", "⭐", "🌈", "☀️",
    "🌙", "⚡", "❄️", "🌊", "🌍", "🍕", "🍔", "🍣", "🍩", "☕", "🍺", "🎉", "🎁", "🎸", "⚽",
    "🚀", "🚗", "✈️", "🏠", "💡", "📦", "🔒", "🧑‍💻", "🏳️‍🌈", "🇯🇵", "🇧🇷", "1️⃣",
});
static_assert(k_emoji.size() == 57);

constexpr auto k_abbreviation = std::to_array<std::string_view>({
    "ADP", "AGP", "AI",   "API",  "ASCII", "CLI", "COM", "CPU", "CSS",  "DNS", "DRAM", "EXE",  "FTP",  "GB",  "GPU",
    "HDD", "HEX", "HTTP", "IB",   "IP",    "JBOD", "JSON", "JWT", "OCR", "PCI", "PNG",  "RAM",  "RSS",  "SAS", "SCSI",
    "SDD", "SMS", "SMTP", "SQL",  "SSD",   "SSL", "TCP", "THX", "TLS",  "UDP", "USB",  "UTF8", "VGA",  "XML", "XSS",
});
static_assert(k_abbreviation.size() == 45);

constexpr auto k_noun = std::to_array<std::string_view>({
    "driver",    "protocol", "bandwidth", "panel",       "microchip", "program",   "port",     "card",
    "array",     "interface", "system",   "sensor",      "firewall",  "hard drive", "pixel",   "alarm",
    "feed",      "monitor",  "application", "transmitter", "bus",     "circuit",   "capacitor", "matrix",
    "socket",    "pipeline", "cache",     "kernel",      "router",    "server",    "database", "cluster",
    "container", "endpoint", "payload",   "token",       "module",    "compiler",
});
static_assert(k_noun.size() == 38);

constexpr auto k_verb = std::to_array<std::string_view>({
    "back up", "bypass",  "hack",    "override", "compress", "copy",    "navigate", "index",  "connect",
    "generate", "quantify", "calculate", "synthesize", "input", "transmit", "program", "reboot", "parse",
    "deploy",  "encrypt", "debug",   "compile",  "refactor", "cache",   "shut down", "spin up",
});
static_assert(k_verb.size() == 26);

constexpr auto k_ingverb = std::to_array<std::string_view>({
    "backing up",   "bypassing",   "hacking",     "overriding",   "compressing",  "copying",
    "navigating",   "indexing",    "connecting",  "generating",   "quantifying",  "calculating",
    "synthesizing", "transmitting", "programming", "parsing",     "deploying",    "encrypting",
    "debugging",    "compiling",   "refactoring", "caching",      "rebooting",    "inputting",
});
static_assert(k_ingverb.size() == 24);

constexpr auto k_adjective = std::to_array<std::string_view>({
    "auxiliary", "primary",  "back-end", "digital",   "open-source", "virtual",     "cross-platform",
    "redundant", "online",   "haptic",   "multi-byte", "bluetooth",  "wireless",    "1080p",
    "neural",    "optical",  "solid state", "mobile", "quantum",     "encrypted",   "distributed",
    "headless",  "serverless", "modular", "asynchronous", "legacy",  "real-time",
});
static_assert(k_adjective.size() == 27);

constexpr auto k_weekday =
    std::to_array<std::string_view>({"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
constexpr auto k_month = std::to_array<std::string_view>({"January", "February", "March", "April", "May", "June",
                                                           "July", "August", "September", "October", "November",
                                                           "December"});

constexpr auto k_timezone = std::to_array<std::string_view>({
    "UTC",
    "Africa/Abidjan", "Africa/Cairo", "Africa/Casablanca", "Africa/Johannesburg", "Africa/Lagos", "Africa/Nairobi",
    "Africa/Algiers", "Africa/Accra", "Africa/Tunis",
    "America/Anchorage", "America/Argentina/Buenos_Aires", "America/Bogota", "America/Caracas", "America/Chicago",
    "America/Denver", "America/Edmonton", "America/Halifax", "America/Havana", "America/Lima",
    "America/Los_Angeles", "America/Mexico_City", "America/Montevideo", "America/New_York", "America/Panama",
    "America/Phoenix", "America/Santiago", "America/Sao_Paulo", "America/St_Johns", "America/Toronto",
    "America/Vancouver", "America/Winnipeg",
    "Asia/Almaty", "Asia/Baghdad", "Asia/Bangkok", "Asia/Dhaka", "Asia/Dubai", "Asia/Ho_Chi_Minh",
    "Asia/Hong_Kong", "Asia/Jakarta", "Asia/Jerusalem", "Asia/Karachi", "Asia/Kathmandu", "Asia/Kolkata",
    "Asia/Kuala_Lumpur", "Asia/Manila", "Asia/Riyadh", "Asia/Seoul", "Asia/Shanghai", "Asia/Singapore",
    "Asia/Taipei", "Asia/Tashkent", "Asia/Tehran", "Asia/Tokyo", "Asia/Yangon",
    "Atlantic/Azores", "Atlantic/Reykjavik",
    "Australia/Adelaide", "Australia/Brisbane", "Australia/Darwin", "Australia/Perth", "Australia/Sydney",
    "Europe/Amsterdam", "Europe/Athens", "Europe/Berlin", "Europe/Brussels", "Europe/Bucharest", "Europe/Dublin",
    "Europe/Helsinki", "Europe/Istanbul", "Europe/Kyiv", "Europe/Lisbon", "Europe/London", "Europe/Madrid",
    "Europe/Moscow", "Europe/Oslo", "Europe/Paris", "Europe/Prague", "Europe/Rome", "Europe/Stockholm",
    "Europe/Warsaw", "Europe/Zurich",
    "Pacific/Auckland",
});
static_assert(k_timezone.size() == 83);

constexpr auto k_first_name = std::to_array<std::string_view>({
    "James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "William", "Elizabeth",
    "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah", "Charles", "Karen",
    "Christopher", "Nancy", "Daniel", "Lisa", "Matthew", "Betty", "Anthony", "Margaret", "Mark", "Sandra",
    "Donald", "Ashley", "Steven", "Kimberly", "Paul", "Emily", "Andrew", "Donna", "Joshua", "Michelle",
    "Kenneth", "Carol", "Kevin", "Amanda", "Brian", "Dorothy", "George", "Melissa", "Timothy", "Deborah",
    "Emma", "Olivia", "Ava", "Sophia", "Isabella", "Mia", "Charlotte", "Amelia", "Harper", "Evelyn",
    "Liam", "Noah", "Oliver", "Elijah", "Lucas", "Mason", "Logan", "Ethan", "Jacob", "Aiden",
    "Sofia", "Lucía", "Martina", "Valentina", "Camila", "Mateo", "Santiago", "Sebastián", "Diego", "Alejandro",
    "José", "María", "Andrés", "Jesús", "Ángel", "Inés", "Raúl", "Álvaro", "Nicolás", "Julián",
    "Léa", "Chloé", "Manon", "Camille", "Zoé", "Louis", "Hugo", "Théo", "Raphaël", "Jérôme",
    "Hélène", "François", "Renée", "Céline", "Noël", "Ana", "João", "Gonçalo", "Leonor", "Tomás",
    "Lukas", "Leon", "Finn", "Jonas", "Jürgen", "Sören", "Björn", "Marie", "Hannah", "Lena",
    "Jörg", "Käthe", "Giulia", "Francesca", "Alessandro", "Lorenzo", "Matteo", "Niccolò", "Chiara", "Giorgio",
    "Lars", "Anders", "Astrid", "Ingrid", "Søren", "Åsa", "Freja", "Mikko", "Aino", "Eero",
    "Jan", "Piotr", "Zofia", "Łukasz", "Małgorzata", "Tomáš", "Jiří", "Ondřej", "Zoltán", "Réka",
    "Ivan", "Olga", "Dmitri", "Anastasia", "Nikolai", "Mehmet", "Ayşe", "Emre", "Zeynep", "Çağla",
    "Ahmed", "Fatima", "Omar", "Layla", "Yusuf", "Aarav", "Priya", "Rohan", "Ananya", "Vikram",
    "Hiroshi", "Yuki", "Haruto", "Sakura", "Wei", "Mei", "Jun", "Min-jun", "Seo-yeon", "Chinedu",
    "Amara", "Kwame", "Nia", "Thabo", "Zanele", "Kai", "Leilani", "Mateus", "Thiago", "Beatriz", "Zoë",
});
static_assert(k_first_name.size() == 191);

constexpr auto k_last_name = std::to_array<std::string_view>({
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis", "Rodriguez", "Martinez",
    "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "Martin",
    "Lee", "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark", "Ramirez", "Lewis", "Robinson",
    "Walker", "Young", "Allen", "King", "Wright", "Scott", "Torres", "Nguyen",
    "Roberts",
    "O'Brien", "O'Connor", "O'Neill", "McCarthy", "Murphy", "Kelly", "Byrne", "Ryan", "Walsh", "Doyle",
    "Müller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann",
    "Schäfer", "Koch", "Bauer", "Richter", "Klein", "Wolf", "Schröder", "Neumann", "Schwarz", "Zimmermann",
    "Bernard", "Dubois", "Petit", "Durand", "Leroy", "Moreau",
    "Simon", "Laurent", "Lefèvre", "Michel", "Fontaine", "Chevalier", "Girard", "Bonnet", "Dupont", "Lambert",
    "Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci", "Marino", "Greco",
    "Bruno", "Gallo", "Conti", "De Luca", "Costa", "Giordano", "Mancini", "Rizzo", "Lombardi", "Moretti",
    "García", "Fernández", "González", "Rodríguez", "López", "Martínez", "Sánchez", "Pérez", "Gómez", "Díaz",
    "Muñoz", "Álvarez", "Jiménez", "Ruiz", "Hernández", "Moreno", "Romero", "Navarro", "Gutiérrez", "Ibáñez",
    "Silva", "Santos", "Oliveira", "Souza", "Pereira", "Lima", "Carvalho", "Gonçalves", "Araújo", "Ribeiro",
    "de Vries", "van Dijk", "Jansen", "de Jong", "Bakker", "Visser", "Smit", "Meijer", "van den Berg", "Mulder",
    "Andersson", "Johansson", "Karlsson", "Nilsson", "Eriksson", "Larsson", "Olsen", "Hansen", "Jensen", "Nielsen",
    "Sørensen", "Korhonen", "Virtanen", "Mäkinen", "Nowak", "Kowalski", "Wiśniewski", "Wójcik", "Lewandowski",
    "Dvořák", "Novák", "Nagy", "Kovács", "Szabó", "Popescu", "Ivanov", "Petrov", "Smirnov", "Popov", "Kuznetsov",
    "Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Öztürk", "Papadopoulos", "Georgiou", "Cohen", "Levi",
    "Haddad", "Khalil", "Hassan", "Ali", "Khan", "Patel", "Sharma", "Singh", "Kumar", "Gupta",
    "Reddy", "Iyer", "Tanaka", "Suzuki", "Takahashi", "Watanabe", "Itō", "Yamamoto", "Nakamura", "Kobayashi",
    "Kim", "Park", "Choi", "Jung", "Wang", "Zhang", "Liu", "Chen", "Yang", "Huang",
    "Tran", "Pham", "Okafor", "Adeyemi", "Mensah", "Dlamini", "Nkosi", "Mwangi", "Ochieng", "Kamau",
    "Abebe", "Nair", "Mendoza",
});
static_assert(k_last_name.size() == 228);

constexpr auto k_name_prefix = std::to_array<std::string_view>({"Mr.", "Mrs.", "Ms.", "Miss", "Mx.", "Dr.", "Prof."});
constexpr auto k_name_suffix = std::to_array<std::string_view>(
    {"Jr.", "Sr.", "I", "II", "III", "IV", "V", "MD", "DDS", "PhD", "DVM", "CPA"});
constexpr auto k_gender = std::to_array<std::string_view>({"female", "male", "non-binary"});

constexpr auto k_job_area = std::to_array<std::string_view>({
    "Solutions", "Program", "Brand", "Security", "Research", "Marketing", "Directives", "Implementation",
    "Integration", "Functionality", "Response", "Paradigm", "Tactics", "Identity", "Markets", "Group",
    "Division", "Applications", "Optimization", "Operations", "Infrastructure", "Intranet", "Communications",
    "Web", "Branding", "Quality", "Assurance", "Mobility", "Accounts", "Data", "Creative", "Configuration",
    "Accountability", "Interactions", "Factors", "Usability", "Metrics", "Platform", "Engineering",
    "Analytics", "Compliance", "Experience",
});
static_assert(k_job_area.size() == 42);

constexpr auto k_job_descriptor = std::to_array<std::string_view>({
    "Lead", "Senior", "Direct", "Corporate", "Dynamic", "Future", "Product", "National", "Regional", "District",
    "Central", "Global", "Customer", "Investor", "International", "Legacy", "Forward", "Internal", "Human",
    "Chief", "Principal", "Junior", "Staff", "Associate",
});
static_assert(k_job_descriptor.size() == 24);

constexpr auto k_job_type = std::to_array<std::string_view>({
    "Supervisor", "Associate", "Executive", "Liaison", "Officer", "Manager", "Engineer", "Specialist", "Director",
    "Coordinator", "Administrator", "Architect", "Analyst", "Designer", "Planner", "Orchestrator", "Technician",
    "Developer", "Producer", "Consultant", "Assistant", "Facilitator", "Agent", "Representative", "Strategist",
});
static_assert(k_job_type.size() == 25);

constexpr auto k_domain_suffix =
    std::to_array<std::string_view>({"com", "net", "org", "io", "dev", "app", "info", "biz", "co", "name"});
constexpr auto k_protocol = std::to_array<std::string_view>({"http", "https"});
constexpr auto k_http_method =
    std::to_array<std::string_view>({"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"});

constexpr auto k_user_agent = std::to_array<std::string_view>({
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36 Edg/140.0.0.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:143.0) Gecko/20100101 Firefox/143.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.15; rv:143.0) Gecko/20100101 Firefox/143.0",
    "Mozilla/5.0 (X11; Linux x86_64; rv:143.0) Gecko/20100101 Firefox/143.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (iPad; CPU OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.6 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Android 15; Mobile; rv:143.0) Gecko/143.0 Firefox/143.0",
});
static_assert(k_user_agent.size() == 13);

constexpr auto k_city = std::to_array<std::string_view>({
    "Tokyo", "Delhi", "Shanghai", "São Paulo", "Mexico City", "Cairo", "Mumbai", "Beijing", "Dhaka", "Osaka",
    "New York", "Karachi", "Buenos Aires", "Chongqing", "Istanbul", "Kolkata", "Manila", "Lagos", "Rio de Janeiro",
    "Tianjin", "Kinshasa", "Guangzhou", "Los Angeles", "Moscow", "Shenzhen", "Lahore", "Bangalore", "Paris",
    "Bogotá", "Jakarta", "Chennai", "Lima", "Bangkok", "Seoul", "Nagoya", "Hyderabad", "London", "Tehran",
    "Chicago", "Chengdu", "Nanjing", "Wuhan", "Ho Chi Minh City", "Luanda", "Ahmedabad", "Kuala Lumpur",
    "Hong Kong", "Hangzhou", "Riyadh", "Baghdad", "Santiago", "Madrid", "Pune", "Houston", "Dallas",
    "Toronto", "Dar es Salaam", "Miami", "Belo Horizonte", "Singapore", "Philadelphia", "Atlanta", "Fukuoka",
    "Khartoum", "Barcelona", "Johannesburg", "Saint Petersburg", "Washington", "Yangon", "Alexandria", "Guadalajara",
    "Ankara", "Melbourne", "Sydney", "Abidjan", "Boston", "Phoenix", "Monterrey", "Nairobi", "Berlin", "Cape Town",
    "Casablanca", "Rome", "Kyiv", "Medellín", "Montréal", "Hanoi", "Addis Ababa", "Accra", "Brasília", "Lisbon",
    "Vienna", "Warsaw", "Budapest", "Hamburg", "Bucharest", "Munich", "Milan", "Prague", "Stockholm", "Copenhagen",
    "Amsterdam", "Brussels", "Zürich", "Geneva", "Oslo", "Helsinki", "Dublin", "Athens", "Kraków", "Lyon",
    "Marseille", "Naples", "Turin", "Valencia", "Seville", "Porto", "Göteborg", "Malmö", "Düsseldorf", "Köln",
    "Frankfurt", "Vancouver", "Seattle", "San Francisco", "San Diego", "Denver", "Austin", "Québec", "Havana",
    "Montevideo", "Quito", "Caracas", "Auckland", "Wellington", "Perth", "Brisbane", "Dubai", "Doha", "Tel Aviv",
    "Taipei", "Kyoto", "Busan", "Reykjavík",
});
static_assert(k_city.size() == 144);

constexpr auto k_language_code = std::to_array<std::string_view>({
    "af", "am", "ar", "az", "be", "bg", "bn", "bs", "ca", "cs", "cy", "da", "de", "el", "en", "eo", "es",
    "et", "eu", "fa", "fi", "fr", "ga", "gl", "gu", "ha", "he", "hi", "hr", "hu", "hy", "id", "ig", "is",
    "it", "ja", "jv", "ka", "kk", "km", "kn", "ko", "ku", "ky", "la", "lb", "lo", "lt", "lv", "mg", "mi",
    "mk", "ml", "mn", "mr", "ms", "mt", "my", "ne", "nl", "no", "pa", "pl", "ps", "pt", "ro", "ru", "sk",
    "sl", "so", "sq", "sr", "sv", "sw", "ta", "te", "th", "tr", "uk", "ur", "zh",
});
static_assert(k_language_code.size() == 81);

constexpr auto k_language_tag = std::to_array<std::string_view>({
    "en-US", "en-GB", "en-AU", "en-CA", "en-IN", "en-IE", "en-NZ", "en-ZA", "es-ES", "es-MX",
    "es-AR", "es-CO", "es-US", "fr-FR", "fr-CA", "fr-BE", "fr-CH", "de-DE", "de-AT", "de-CH",
    "it-IT", "pt-BR", "pt-PT", "nl-NL", "nl-BE", "sv-SE", "nb-NO", "da-DK", "fi-FI", "pl-PL",
    "cs-CZ", "hu-HU", "ro-RO", "el-GR", "tr-TR", "ru-RU", "uk-UA", "he-IL", "ar-SA", "ar-EG",
    "hi-IN", "th-TH", "vi-VN", "id-ID", "ms-MY", "ja-JP", "ko-KR", "zh-CN", "zh-TW", "zh-Hant-HK",
});
static_assert(k_language_tag.size() == 50);

constexpr auto k_transaction_type =
    std::to_array<std::string_view>({"deposit", "withdrawal", "payment", "invoice", "refund", "transfer"});
constexpr auto k_company_suffix = std::to_array<std::string_view>(
    {"Inc", "LLC", "Group", "Ltd", "GmbH", "AG", "SA", "SAS", "BV", "Pty Ltd", "Co", "KK", "Oy", "AB", "SpA", "PLC"});

constexpr auto k_bs_adjective = std::to_array<std::string_view>({
    "clicks-and-mortar", "value-added", "vertical", "proactive", "robust", "revolutionary", "scalable",
    "leading-edge", "innovative", "intuitive", "strategic", "e-business", "mission-critical", "sticky",
    "one-to-one", "24/7", "end-to-end", "global", "B2B", "B2C", "granular", "frictionless", "virtual", "viral",
    "dynamic", "24/365", "best-of-breed", "killer", "magnetic", "bleeding-edge", "web-enabled", "interactive",
    "dot-com", "back-end", "real-time", "efficient", "front-end", "distributed", "seamless", "extensible",
    "turn-key", "world-class", "open-source", "cross-platform", "cross-media", "synergistic", "bricks-and-clicks",
    "out-of-the-box", "enterprise", "integrated", "impactful", "wireless", "transparent", "next-generation",
    "cutting-edge", "user-centric", "visionary", "customized", "ubiquitous", "plug-and-play",
});
static_assert(k_bs_adjective.size() == 60);

constexpr auto k_bs_buzz = std::to_array<std::string_view>({
    "implement", "utilize", "integrate", "streamline", "optimize", "evolve", "transform", "embrace", "enable",
    "orchestrate", "leverage", "reinvent", "aggregate", "architect", "enhance", "incentivize", "morph", "empower",
    "envisioneer", "monetize", "harness", "facilitate", "seize", "disintermediate", "synergize", "strategize",
    "deploy", "brand", "grow", "target", "syndicate", "synthesize", "deliver", "mesh", "incubate", "engage",
    "maximize", "benchmark", "expedite", "reintermediate", "whiteboard", "visualize", "repurpose", "innovate",
    "scale", "unleash", "drive", "extend", "engineer", "revolutionize", "generate", "exploit", "transition",
});
static_assert(k_bs_buzz.size() == 53);

constexpr auto k_bs_noun = std::to_array<std::string_view>({
    "synergies", "paradigms", "markets", "partnerships", "infrastructures", "platforms", "initiatives",
    "channels", "eyeballs", "communities", "ROI", "solutions", "e-tailers", "e-services", "action-items",
    "portals", "niches", "technologies", "content", "vortals", "supply-chains", "convergence", "relationships",
    "architectures", "interfaces", "e-markets", "e-commerce", "systems", "bandwidth", "infomediaries", "models",
    "mindshare", "deliverables", "users", "schemas", "networks", "applications", "metrics", "e-business",
    "functionalities", "experiences",
});
static_assert(k_bs_noun.size() == 41);

constexpr auto k_catch_phrase_adjective = std::to_array<std::string_view>({
    "Adaptive", "Advanced", "Ameliorated", "Assimilated", "Automated", "Balanced", "Business-focused",
    "Centralized", "Cloned", "Compatible", "Configurable", "Cross-group", "Cross-platform", "Customer-focused",
    "Customizable", "Decentralized", "De-engineered", "Devolved", "Digitized", "Distributed", "Diverse",
    "Down-sized", "Enhanced", "Enterprise-wide", "Ergonomic", "Exclusive", "Expanded", "Extended", "Face to face",
    "Focused", "Front-line", "Fully-configurable", "Function-based", "Fundamental", "Future-proofed",
    "Grass-roots", "Horizontal", "Implemented", "Innovative", "Integrated", "Intuitive", "Inverse", "Managed",
    "Mandatory", "Monitored", "Multi-channelled", "Multi-lateral", "Multi-layered", "Multi-tiered", "Networked",
    "Object-based", "Open-architected", "Open-source", "Operative", "Optimized", "Optional", "Organic",
    "Organized", "Persevering", "Persistent", "Phased", "Polarised", "Pre-emptive", "Proactive", "Profit-focused",
    "Profound", "Programmable", "Progressive", "Public-key", "Quality-focused", "Reactive", "Realigned",
    "Re-contextualized", "Re-engineered", "Reduced", "Reverse-engineered", "Right-sized", "Robust", "Seamless",
    "Secured", "Self-enabling", "Sharable", "Smart", "Streamlined", "Switchable", "Synchronised", "Synergistic",
    "Synergized", "Team-oriented", "Total",
});
static_assert(k_catch_phrase_adjective.size() == 90);

constexpr auto k_catch_phrase_descriptor = std::to_array<std::string_view>({
    "24 hour", "24/7", "3rd generation", "4th generation", "5th generation", "6th generation", "actuating",
    "analyzing", "asymmetric", "asynchronous", "attitude-oriented", "background", "bandwidth-monitored",
    "bi-directional", "bifurcated", "bottom-line", "clear-thinking", "client-driven", "client-server", "coherent",
    "cohesive", "composite", "context-sensitive", "contextually-based", "content-based", "dedicated",
    "demand-driven", "didactic", "directional", "discrete", "disintermediate", "dynamic", "eco-centric",
    "empowering", "encompassing", "even-keeled", "executive", "explicit", "exuding", "fault-tolerant",
    "foreground", "fresh-thinking", "full-range", "global", "grid-enabled", "heuristic", "high-level", "holistic",
    "homogeneous", "human-resource", "hybrid", "impactful", "incremental", "intangible", "interactive",
    "intermediate", "leading edge", "local", "logistical", "maximized", "methodical", "mission-critical", "mobile",
    "modular", "motivating", "multimedia", "multi-state", "multi-tasking", "national", "needs-based", "neutral",
    "next generation", "non-volatile", "object-oriented", "optimal", "optimizing", "radical", "real-time",
    "reciprocal", "regional", "responsive", "scalable", "secondary", "solution-oriented", "stable", "static",
    "systematic", "systemic", "system-worthy", "tangible", "tertiary", "transitional", "uniform",
    "upward-trending", "user-facing",
});
static_assert(k_catch_phrase_descriptor.size() == 95);

// Twelve entries of several words: the single-word list of $randomWord depends on that count.
constexpr auto k_catch_phrase_noun = std::to_array<std::string_view>({
    "ability", "access", "adapter", "algorithm", "alliance", "analyzer", "application", "approach",
    "architecture", "archive", "artificial intelligence", "array", "attitude", "benchmark",
    "budgetary management", "capability", "capacity", "challenge", "circuit", "collaboration", "complexity",
    "concept", "conglomeration", "contingency", "core", "customer loyalty", "database", "data-warehouse",
    "definition", "emulation", "encoding", "encryption", "extranet", "firmware", "flexibility", "focus group",
    "forecast", "frame", "framework", "function", "functionalities", "groupware", "hardware", "help-desk",
    "hierarchy", "hub", "implementation", "infrastructure", "initiative", "installation", "interface", "intranet",
    "knowledge base", "leverage", "matrices", "matrix", "methodology", "middleware", "migration", "model",
    "moderator", "monitoring", "moratorium", "neural-net", "open architecture", "orchestration", "paradigm",
    "parallelism", "policy", "portal", "product", "productivity", "project", "projection", "protocol",
    "service-desk", "software", "solution", "standardization", "strategy", "structure", "success",
    "superstructure", "support", "synergy", "throughput", "toolset", "utilisation", "website", "workforce",
    "knowledge user", "local area network",
});
static_assert(k_catch_phrase_noun.size() == 92);

constexpr auto k_product = std::to_array<std::string_view>({
    "Chair", "Car", "Computer", "Keyboard", "Mouse", "Bike", "Ball", "Gloves", "Pants", "Shirt", "Table",
    "Shoes", "Hat", "Towels", "Soap", "Tuna", "Chicken", "Fish", "Cheese", "Bacon", "Pizza", "Salad",
    "Sausages", "Chips", "Lamp", "Clock", "Watch", "Bottle", "Backpack", "Wallet", "Sofa", "Desk", "Pillow",
    "Blanket", "Jacket", "Socks", "Sweater", "Mug", "Plate", "Knife", "Spoon", "Headphones", "Speaker", "Monitor",
});
static_assert(k_product.size() == 44);

constexpr auto k_product_adjective = std::to_array<std::string_view>({
    "Small", "Ergonomic", "Rustic", "Intelligent", "Gorgeous", "Incredible", "Fantastic", "Practical", "Sleek",
    "Awesome", "Generic", "Handcrafted", "Handmade", "Licensed", "Refined", "Unbranded", "Tasty", "Elegant",
    "Modern", "Luxurious", "Bespoke", "Recycled", "Oriental", "Electronic", "Sleepy", "Tiny",
});
static_assert(k_product_adjective.size() == 26);

constexpr auto k_product_material = std::to_array<std::string_view>({
    "Steel", "Wooden", "Concrete", "Plastic", "Cotton", "Granite", "Rubber", "Metal", "Soft", "Fresh", "Frozen",
    "Bronze", "Silk", "Wool", "Linen", "Leather", "Marble", "Glass", "Ceramic", "Bamboo", "Aluminum", "Velvet",
});
static_assert(k_product_material.size() == 22);

constexpr auto k_department = std::to_array<std::string_view>({
    "Books", "Movies", "Music", "Games", "Electronics", "Computers", "Home", "Garden", "Tools", "Grocery",
    "Health", "Beauty", "Toys", "Kids", "Baby", "Clothing", "Shoes", "Jewelery", "Sports", "Outdoors",
    "Automotive", "Industrial", "Office", "Pets",
});
static_assert(k_department.size() == 24);

constexpr auto k_directory_path = std::to_array<std::string_view>({
    "/usr/bin", "/usr/local/bin", "/usr/lib", "/usr/share", "/usr/local/share", "/usr/include", "/usr/sbin",
    "/usr/src", "/bin", "/sbin", "/etc", "/etc/ssl/certs", "/etc/nginx", "/opt", "/opt/app", "/var/log",
    "/var/lib", "/var/tmp", "/var/cache", "/var/www/html", "/srv", "/tmp", "/home/user", "/home/user/Documents",
    "/root",
});
static_assert(k_directory_path.size() == 25);

constexpr auto k_database_column = std::to_array<std::string_view>({
    "id", "title", "name", "email", "phone", "token", "group", "category", "password", "comment", "avatar",
    "status", "createdAt", "updatedAt", "deletedAt", "userId", "orderId", "firstName", "lastName", "price",
    "quantity",
});
static_assert(k_database_column.size() == 21);

constexpr auto k_database_type = std::to_array<std::string_view>({
    "int", "varchar", "text", "date", "datetime", "tinyint", "time", "timestamp", "smallint", "mediumint",
    "bigint", "decimal", "float", "double", "real", "bit", "boolean", "serial", "blob", "binary", "enum",
    "set", "geometry", "point", "json", "uuid", "char",
});
static_assert(k_database_type.size() == 27);

constexpr auto k_database_collation = std::to_array<std::string_view>({
    "utf8_unicode_ci", "utf8_general_ci", "utf8_bin", "ascii_bin", "ascii_general_ci", "cp1250_bin",
    "cp1250_general_ci", "latin1_swedish_ci", "utf8mb4_unicode_ci", "utf8mb4_general_ci", "utf8mb4_0900_ai_ci",
    "utf8mb4_bin",
});
constexpr auto k_database_engine =
    std::to_array<std::string_view>({"InnoDB", "MyISAM", "MEMORY", "CSV", "BLACKHOLE", "ARCHIVE"});

constexpr auto k_color = std::to_array<std::string_view>({
    "red", "green", "blue", "yellow", "purple", "orange", "pink", "brown", "black", "white", "gray",
    "cyan", "magenta", "lime", "maroon", "navy", "olive", "teal", "silver", "gold", "indigo", "violet",
    "turquoise", "salmon", "plum", "orchid", "tan", "sky blue", "mint green", "lavender", "ivory",
});
static_assert(k_color.size() == 31);

constexpr auto k_lorem = std::to_array<std::string_view>({
    "lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do", "eiusmod",
    "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "enim", "ad", "minim", "veniam",
    "quis", "nostrud", "exercitation", "ullamco", "laboris", "nisi", "aliquip", "ex", "ea", "commodo",
    "consequat", "duis", "aute", "irure", "in", "reprehenderit", "voluptate", "velit", "esse", "cillum",
    "fugiat", "nulla", "pariatur", "excepteur", "sint", "occaecat", "cupidatat", "non", "proident", "sunt",
    "culpa", "qui", "officia", "deserunt", "mollit", "anim", "id", "est", "laborum", "perspiciatis", "unde",
    "omnis", "iste", "natus", "error", "voluptatem", "accusantium", "doloremque", "laudantium", "totam", "rem",
    "aperiam", "eaque", "ipsa", "quae", "ab", "illo", "inventore", "veritatis", "quasi", "architecto", "beatae",
    "vitae", "dicta", "explicabo", "nemo", "ipsam", "quia", "voluptas", "aspernatur", "aut", "odit", "fugit",
    "consequuntur", "magni", "dolores", "eos", "ratione", "sequi", "nesciunt", "neque", "porro", "quisquam",
    "dolorem", "adipisci", "numquam", "eius", "modi", "tempora", "incidunt", "magnam", "quaerat", "minima",
    "nostrum", "exercitationem", "ullam", "corporis", "suscipit", "laboriosam", "aliquid", "commodi",
    "consequatur", "autem", "vel", "eum", "iure", "quam", "nihil", "molestiae", "illum", "quo",
    "at", "vero", "accusamus", "iusto", "odio", "dignissimos", "ducimus", "blanditiis", "praesentium",
    "voluptatum", "deleniti", "atque", "corrupti", "quos", "quas", "molestias", "excepturi", "occaecati",
    "cupiditate", "provident", "similique", "mollitia", "animi", "dolorum", "fuga", "harum", "quidem", "rerum",
    "facilis", "expedita", "distinctio", "nam", "libero", "tempore", "cum", "soluta", "nobis", "eligendi",
    "optio", "cumque", "impedit", "minus", "quod", "maxime", "placeat", "facere", "possimus", "assumenda",
    "repellendus",
});
static_assert(k_lorem.size() == 183);

constexpr auto k_street_word = std::to_array<std::string_view>({
    "Oak", "Maple", "Cedar", "Elm", "Pine", "Willow", "Birch", "Lake", "Hill", "Park", "Spruce", "Aspen",
    "Chestnut", "Walnut", "Cherry", "Magnolia", "Laurel", "Holly", "Juniper", "Hickory", "River", "Meadow",
    "Forest", "Valley", "Spring", "Sunset", "Highland", "Church", "Mill", "Bridge", "Market", "Station",
    "Harbor", "Bay", "Ridge", "Brook", "Orchard", "Garden", "Victoria", "King", "Queen", "Prince", "Washington",
    "Lincoln", "Franklin", "Jefferson", "Madison", "Main", "High", "North", "South", "East", "West", "Center",
    "Union",
});
static_assert(k_street_word.size() == 55);

constexpr auto k_street_type = std::to_array<std::string_view>({
    "Street", "Avenue", "Road", "Lane", "Drive", "Boulevard", "Way", "Court", "Place", "Terrace", "Crescent",
    "Close", "Square", "Parkway", "Row", "Walk", "Circle", "Trail", "Grove", "Gardens",
});
static_assert(k_street_type.size() == 20);

constexpr auto k_bank_account_kind = std::to_array<std::string_view>(
    {"Checking", "Savings", "Money Market", "Investment", "Home Loan", "Credit Card", "Auto Loan", "Personal Loan"});

bool single_word(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

const List emoji = k_emoji, abbreviation = k_abbreviation, noun = k_noun, verb = k_verb, ingverb = k_ingverb,
           adjective = k_adjective, weekday = k_weekday, month = k_month, timezone = k_timezone;
const List first_name = k_first_name, last_name = k_last_name, name_prefix = k_name_prefix,
           name_suffix = k_name_suffix, gender = k_gender, job_area = k_job_area, job_descriptor = k_job_descriptor,
           job_type = k_job_type;
const List domain_suffix = k_domain_suffix, protocol = k_protocol, http_method = k_http_method,
           user_agent = k_user_agent, city = k_city, language_code = k_language_code, language_tag = k_language_tag;
const List transaction_type = k_transaction_type, company_suffix = k_company_suffix, bs_adjective = k_bs_adjective,
           bs_buzz = k_bs_buzz, bs_noun = k_bs_noun;
const List catch_phrase_adjective = k_catch_phrase_adjective, catch_phrase_descriptor = k_catch_phrase_descriptor,
           catch_phrase_noun = k_catch_phrase_noun;
const List product = k_product, product_adjective = k_product_adjective, product_material = k_product_material,
           department = k_department, directory_path = k_directory_path;
const List database_column = k_database_column, database_type = k_database_type,
           database_collation = k_database_collation, database_engine = k_database_engine, color = k_color;
const List lorem = k_lorem, street_word = k_street_word, street_type = k_street_type,
           bank_account_kind = k_bank_account_kind;

List single_words() {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> out;
        for (const List list : {noun, adjective, verb, bs_noun, bs_buzz, catch_phrase_noun, product, abbreviation})
            for (const auto w : list)
                if (single_word(w)) out.push_back(w);
        return out;
    }();
    return words;
}

}  // namespace tavrel::workspace::dynamic::lists
