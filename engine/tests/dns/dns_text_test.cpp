// The DNS tool's texts and parsers: types, classes, response codes, TXT quoting, the record-type
// field, the server setting, the name field, resolv.conf, and the checks on an answer's bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/dns/message.hpp"
#include "engine/dns/name.hpp"
#include "engine/dns/resolv_conf.hpp"
#include "engine/dns/target.hpp"
#include "engine/dns/text.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::dns {
namespace {

TEST(DnsText, NamesTypesClassesAndCodesOrGivesTheGenericForm) {
    EXPECT_EQ(dns_type_text(65), "HTTPS");
    EXPECT_EQ(dns_type_text(65305), "ANAME");
    EXPECT_EQ(dns_type_text(65280), "TYPE65280");
    EXPECT_EQ(dns_class_text(3), "CH");
    EXPECT_EQ(dns_class_text(254), "NONE");
    EXPECT_EQ(dns_class_text(7), "CLASS7");
    EXPECT_EQ(dns_class_text(1232, true), "OPT");
    EXPECT_EQ(dns_rcode_text(3), "NXDOMAIN");
    EXPECT_EQ(dns_rcode_text(11), "RCODE11");
    EXPECT_EQ(dns_rcode_text(16), "BADVERS");
    EXPECT_EQ(dns_rcode_text(24), "RCODE24");
}

// Every type and code with a name of its own: shown by it, and each type read back from it
// (those a request cannot ask for refused).
TEST(DnsText, EveryNamedTypeClassAndCodeBothWays) {
    const std::pair<std::uint16_t, std::string_view> types[] = {
        {0, "ZERO"},        {1, "A"},      {2, "NS"},        {5, "CNAME"},  {6, "SOA"},      {10, "NULL"},
        {12, "PTR"},        {13, "HINFO"}, {15, "MX"},       {16, "TXT"},   {24, "SIG"},     {25, "KEY"},
        {28, "AAAA"},       {33, "SRV"},   {35, "NAPTR"},    {37, "CERT"},  {39, "DNAME"},   {41, "OPT"},
        {43, "DS"},         {44, "SSHFP"}, {46, "RRSIG"},    {47, "NSEC"},  {48, "DNSKEY"},  {50, "NSEC3"},
        {51, "NSEC3PARAM"}, {52, "TLSA"},  {53, "SMIMEA"},   {59, "CDS"},   {60, "CDNSKEY"}, {61, "OPENPGPKEY"},
        {62, "CSYNC"},      {64, "SVCB"},  {65, "HTTPS"},    {250, "TSIG"}, {251, "IXFR"},   {252, "AXFR"},
        {255, "ANY"},       {257, "CAA"},  {65305, "ANAME"},
    };
    for (const auto& [number, name] : types) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dns_type_text(number), name);
        const auto read = parse_dns_record_type(name);
        if (name == "ZERO" || name == "OPT" || name == "IXFR")
            EXPECT_EQ(read, std::unexpected(fmt::format("Unknown DNS record type '{}'", name)));
        else if (name == "AXFR")
            EXPECT_EQ(read, std::unexpected(std::string("Zone transfers (AXFR, IXFR) are not supported")));
        else EXPECT_EQ(read, number);
    }
    const std::pair<std::uint16_t, std::string_view> classes[] = {
        {1, "IN"}, {3, "CH"}, {4, "HS"}, {254, "NONE"}, {255, "ANY"}, {2, "CLASS2"}, {256, "CLASS256"}};
    for (const auto& [number, name] : classes) EXPECT_EQ(dns_class_text(number), name);
    const std::pair<std::uint16_t, std::string_view> rcodes[] = {
        {0, "NOERROR"},  {1, "FORMERR"},  {2, "SERVFAIL"},  {3, "NXDOMAIN"},   {4, "NOTIMP"},
        {5, "REFUSED"},  {6, "YXDOMAIN"}, {7, "YXRRSET"},   {8, "NXRRSET"},    {9, "NOTAUTH"},
        {10, "NOTZONE"}, {16, "BADVERS"}, {17, "BADKEY"},   {18, "BADTIME"},   {19, "BADMODE"},
        {20, "BADNAME"}, {21, "BADALG"},  {22, "BADTRUNC"}, {23, "BADCOOKIE"}, {15, "RCODE15"},
    };
    for (const auto& [number, name] : rcodes) EXPECT_EQ(dns_rcode_text(number), name);
}

TEST(DnsText, ReadsTheRecordTypeField) {
    struct Case {
        std::string_view text;
        int type;  // -1: fails with `error`
        std::string_view error;
    };
    constexpr Case cases[] = {
        {"", 1, ""},
        {"get", 1, ""},
        {"  mx ", 15, ""},
        {"*", 255, ""},
        {"TYPE65", 65, ""},
        {"type+28", 28, ""},
        {"TYPE65280", 65280, ""},
        {"TYPE65535", 65535, ""},
        {"TYPE", -1, "Unknown DNS record type 'TYPE'"},
        {"TYPEX", -1, "Unknown DNS record type 'TYPEX'"},
        {"TYPE65536", -1, "Unknown DNS record type 'TYPE65536'"},
        {"opt", -1, "Unknown DNS record type 'opt'"},
        {"ixfr", -1, "Unknown DNS record type 'ixfr'"},
        {"zero", -1, "Unknown DNS record type 'zero'"},
        {"TYPE41", -1, "OPT is not a record type that can be queried"},
        {"axfr", -1, "Zone transfers (AXFR, IXFR) are not supported"},
        {"TYPE251", -1, "Zone transfers (AXFR, IXFR) are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_dns_record_type(c.text);
        if (c.type < 0) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.type);
        }
    }
}

std::string txt(std::initializer_list<std::string_view> strings) {
    std::string out;
    for (auto s : strings) (out += static_cast<char>(s.size())) += s;
    return out;
}

TEST(DnsText, QuotesTxtStringsWithEscapes) {
    EXPECT_EQ(txt_data_text(txt({"say \"hi\"", "a\\b"})), R"("say \"hi\"" "a\\b")");
    EXPECT_EQ(txt_data_text(txt({"\xff", "tab\there"})), R"("\255" "tab\009here")");
    // A C1 control (U+0085) is escaped by its code; other non-ASCII text is kept.
    EXPECT_EQ(txt_data_text(txt({"\xc2\x85 caf\xc3\xa9"})), "\"\\133 caf\xc3\xa9\"");
    EXPECT_EQ(txt_data_text(txt({""})), "\"\"");
    // The edges: U+001F, U+007F and U+009F are escaped; a space, "~" and U+00A0 are kept.
    EXPECT_EQ(txt_data_text(txt({"\x1f ~\x7f", "\xc2\x9f\xc2\xa0"})), "\"\\031 ~\\127\" \"\\159\xc2\xa0\"");
}

// Text is kept only as whole UTF-8 characters: each byte of an overlong form, a surrogate, a code
// point past U+10FFFF, a character cut short or a byte no character starts with is escaped by
// its value. Each case holds the last form kept and the first escaped on either side.
TEST(DnsText, KeepsOnlyWholeUtf8Characters) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\xc1\xbf", R"("\193\191")"},
        {"\xc2\xa1", "\"\xc2\xa1\""},
        {"\xe0\x9f\xbf", R"("\224\159\191")"},
        {"\xe0\xa0\x80", "\"\xe0\xa0\x80\""},
        {"\xed\x9f\xbf", "\"\xed\x9f\xbf\""},
        {"\xed\xa0\x80", R"("\237\160\128")"},
        {"\xed\xbf\xbf", R"("\237\191\191")"},
        {"\xee\x80\x80", "\"\xee\x80\x80\""},
        {"\xf0\x8f\xbf\xbf", R"("\240\143\191\191")"},
        {"\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
        {"\xf4\x90\x80\x80", R"("\244\144\128\128")"},
        {"\xf8\x88\x80\x80\x80", R"("\248\136\128\128\128")"},
        {"\x80z", R"("\128z")"},
        {"a\xe2\x82", R"("a\226\130")"},
        {"\xe2\x82z", R"("\226\130z")"},
    };
    for (const auto& [bytes, shown] : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(txt_data_text(txt({bytes})), shown);
    }
}

TEST(DnsTarget, ReadsTheServerSetting) {
    struct Case {
        std::string_view text;
        DnsTarget target;
    };
    const Case cases[] = {
        {"  System ", SystemTarget{}},
        {"", SystemTarget{}},
        {"192.0.2.1", UdpTarget{{"192.0.2.1", 53}}},
        {"192.0.2.1:5353", UdpTarget{{"192.0.2.1", 5353}}},
        {"tls://192.0.2.1", TlsTarget{{"192.0.2.1", 853}}},
        {"DoT://dns.example.test:8853", TlsTarget{{"dns.example.test", 8853}}},
        {"2001:db8::1", UdpTarget{{"2001:db8::1", 53}}},
        {"[2001:db8::1]:5353", UdpTarget{{"2001:db8::1", 5353}}},
        {"udp://[2001:db8::1]:5353", UdpTarget{{"2001:db8::1", 5353}}},
        {"tcp://192.0.2.1:+54/path", TcpTarget{{"192.0.2.1", 54}}},
        {"192.0.2.1:0000053", UdpTarget{{"192.0.2.1", 53}}},
        {"192.0.2.1:65535", UdpTarget{{"192.0.2.1", 65535}}},
        {"https://dns.example.test", HttpsTarget{"https://dns.example.test/dns-query"}},
        {"https://dns.example.test/?x=1", HttpsTarget{"https://dns.example.test/?x=1"}},
        {"http://dns.example.test/q#frag", HttpsTarget{"http://dns.example.test/q"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_dns_target(c.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.target);
    }
}

TEST(DnsTarget, NamesWhatIsWrongWithTheSetting) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    constexpr Case cases[] = {
        {"[2001:db8::1", "DNS server '[2001:db8::1' is missing ']'"},
        {"[2001:db8::1]x", "'x' is not a valid port in DNS server '[2001:db8::1]x'"},
        {"udp://192.0.2.1:0", "'0' is not a valid port in DNS server '192.0.2.1:0'"},
        {"udp://192.0.2.1:65536", "'65536' is not a valid port in DNS server '192.0.2.1:65536'"},
        {"udp://192.0.2.1:", "'' is not a valid port in DNS server '192.0.2.1:'"},
        {"udp://192.0.2.1:0065536", "'0065536' is not a valid port in DNS server '192.0.2.1:0065536'"},
        // The largest port with a digit more.
        {"udp://192.0.2.1:655350", "'655350' is not a valid port in DNS server '192.0.2.1:655350'"},
        {"udp://192.0.2.1:99999999999", "'99999999999' is not a valid port in DNS server '192.0.2.1:99999999999'"},
        {"tcp://:53", "DNS server ':53' has no host"},
        {"udp://", "DNS server '' has no host"},
        {"quic://dns.example.test", "Unsupported DNS server scheme 'quic' (use udp://, tcp://, tls:// or https://)"},
        {"https://", "Invalid DNS over HTTPS URL 'https://': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_dns_target(c.text);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    }
}

TEST(DnsName, CleansTheNameField) {
    struct Case {
        std::string_view text;
        std::uint16_t type;
        std::string_view name;  // empty: fails with `error`
        std::string_view error;
    };
    constexpr Case cases[] = {
        {" https://user:pw@www.example.test:8443/path?q=1#f ", type_a, "www.example.test.", ""},
        {"[2001:db8::1]:53", type_ptr, "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa.", ""},
        {"example.test:", type_a, "example.test.", ""},
        {"192.0.2.1", type_ptr, "1.2.0.192.in-addr.arpa.", ""},
        {"bücher.example", type_a, "xn--bcher-kva.example.", ""},
        {"_sip._tcp.example.test", type_srv, "_sip._tcp.example.test.", ""},
        {"192.0.2.1", type_a, "", "Use PTR to look up an IP address"},
        {"  ", type_a, "", "Enter a name to look up, e.g. "},
        {"example.test:abc", type_a, "", "'example.test:abc' is not a valid DNS name: "},
        {"a..b", type_a, "", "'a..b' is not a valid DNS name: "},
        {"two words", type_a, "", "'two words' is not a valid DNS name: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = prepare_dns_name(c.text, c.type);
        if (c.name.empty()) {
            ASSERT_FALSE(got) << *got;
            EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.name);
        }
    }
}

TEST(DnsResolvConf, TakesEachNameServerOnce) {
    const auto servers = read_resolv_conf_servers(
        "# comment\r\nsearch example.test\nnameserver 192.0.2.53\nnameserver 192.0.2.53 extra\n"
        "nameserver fe80::1%eth0\nNameserver 192.0.2.9\nnameserver 192.0.2\nnameserver ::1\r\n"
        "nameserver 2001:0DB8:0:0::1\nnameserver 2001:db8::1\nnameserver 0:0::1\n");
    // One address written two ways is one server, in its usual form.
    EXPECT_EQ(servers, (std::vector<NameServer>{{"192.0.2.53", 53}, {"::1", 53}, {"2001:db8::1", 53}}));
}

TEST(DnsResolvConf, TheSystemFileIsReadByTheSameRules) {
    testsupport::TempDir dir;
    const auto path = (dir.path / "resolv.conf").string();
    std::ofstream(path) << "nameserver 192.0.2.53 extra\nnameserver fe80::1%eth0\nNameserver 192.0.2.9\n"
                           "nameserver 192.0.2\nnameserver 192.0.2.53\nnameserver ::1\n"
                           "  nameserver\t192.0.2.60\nnameserver 192.0.2.61#5353\nnameserver [::2]\n";
    const auto servers = read_system_name_servers(path);
    ASSERT_TRUE(servers) << servers.error();
    EXPECT_EQ(*servers, (std::vector<NameServer>{{"192.0.2.53", 53}, {"::1", 53}, {"192.0.2.60", 53}}));

    // A file the DNS library's own reader takes whole: its lines still follow the same rules.
    std::ofstream(path, std::ios::trunc) << "nameserver 192.0.2.53\nnameserver fe80::1%lo\nnameserver 192.0.2.7 x\n";
    const auto plain = read_system_name_servers(path);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, (std::vector<NameServer>{{"192.0.2.53", 53}, {"192.0.2.7", 53}}));

    const auto missing = read_system_name_servers((dir.path / "absent.conf").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::strerror(ENOENT));
}

std::string header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
    std::string h = {'\x12', '\x34', '\x81', '\x83'};
    for (auto n : {qd, an, ns, ar}) {
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n & 0xFF);
    }
    return h;
}

// The response code is the header's four bits under the OPT record's eight extended ones.
TEST(DnsAnswer, TheResponseCodeTakesTheExtendedBitsOfTheOptRecord) {
    // Root name, type OPT, payload size 1232, extended code 1, version 0, no flags, no data.
    const std::string opt("\0\0\x29\x04\xd0\x01\0\0\0\0\0", 11);
    auto extended = decode_dns_answer(header(0, 0, 0, 1) + opt);
    ASSERT_TRUE(extended) << extended.error().message;
    EXPECT_EQ(extended->rcode, 16 + 3);
}

TEST(DnsAnswer, ChecksSizeAndCountsBeforeDecoding) {
    EXPECT_EQ(decode_dns_answer(header(0, 0).substr(0, 11)).error().message, "The DNS answer is too short");
    EXPECT_EQ(decode_dns_answer(header(0, 1)).error().message,
              "The DNS answer is malformed (its section counts exceed its size)");
    // One root question (5 bytes) passes the count check and decodes.
    auto one = decode_dns_answer(header(1, 0) + std::string("\0\0\x01\0\x01", 5));
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_TRUE(one->question);
    EXPECT_EQ(one->question->view.name, ".");
    EXPECT_EQ(one->rcode, 3);
    // No question: the result takes the asked name and type, class IN.
    auto empty = decode_dns_answer(header(0, 0));
    ASSERT_TRUE(empty);
    auto r =
        build_dns_result(*empty, DnsExchange{header(0, 0), "192.0.2.53:53", "UDP", {}, {}}, "example.test.", 15, {});
    EXPECT_EQ(r.question, (DnsQuestionView{"example.test.", "MX", "IN"}));
    EXPECT_EQ(r.rcode, "NXDOMAIN");
    EXPECT_TRUE(r.answers.empty());
    EXPECT_EQ(r.size, 12u);
    EXPECT_EQ(decode_dns_answer(header(1, 0) + "\x05"
                                               "ab")
                  .error()
                  .kind,
              http::ErrorKind::protocol);
}

TEST(DnsAnswer, MatchesAnAnswerToItsQueryByIdAndQrBit) {
    const std::string query = std::string("\x12\x34\x01\x00", 4) + std::string(8, '\0');
    std::string answer = query;
    answer[2] = '\x81';
    EXPECT_TRUE(is_answer_to_query(answer, query));
    EXPECT_FALSE(is_answer_to_query(query, query));  // QR clear
    std::string other = answer;
    other[1] = '\x35';
    EXPECT_FALSE(is_answer_to_query(other, query));
    EXPECT_FALSE(is_answer_to_query(answer.substr(0, 11), query));
}

TEST(DnsQueryMessage, CarriesRdAdAndEdnsAsAsked) {
    auto q = build_dns_query({"www.example.test.", type_aaaa, false, true, 0xBEEF});
    ASSERT_TRUE(q) << q.error().message;
    ASSERT_GE(q->size(), 12u);
    EXPECT_EQ(static_cast<unsigned char>((*q)[0]), 0xBE);
    EXPECT_EQ(static_cast<unsigned char>((*q)[2]) & 0x01, 0);                   // RD clear
    EXPECT_EQ(static_cast<unsigned char>((*q)[3]) & 0x20, 0x20);                // AD set
    EXPECT_EQ((*q)[11], 1);                                                     // one additional: the OPT record
    EXPECT_NE(q->find(std::string("\0\0\x29\x04\xd0", 5)), std::string::npos);  // root, OPT, 1232
    auto plain = build_dns_query({"www.example.test.", type_a, true, false, 1});
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[11], 0);
    EXPECT_EQ(static_cast<unsigned char>((*plain)[2]) & 0x01, 1);
    EXPECT_EQ(static_cast<unsigned char>((*plain)[3]) & 0x20, 0x20);  // AD set unless asked otherwise
    auto without_ad = build_dns_query({"www.example.test.", type_a, true, false, 1, false});
    ASSERT_TRUE(without_ad);
    EXPECT_EQ(static_cast<unsigned char>((*without_ad)[3]) & 0x20, 0);
    EXPECT_EQ(without_ad->substr(4), plain->substr(4));  // nothing else differs
}

}  // namespace
}  // namespace tavrel::engine::dns
