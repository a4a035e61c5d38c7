// The DNS mock's zone: record reading and its notes, the upstream setting, the lookup (exact
// names, wildcards, CNAME chains, names that exist without records) and the log's texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/dns/zone.hpp"
#include "servers/tests/dns/dns_records.hpp"

namespace tavrel::servers::dns {
namespace {

using dns_testing::dns_record;

struct Built {
    std::shared_ptr<const DnsZone> zone;
    std::vector<std::string> notes;
};

Built build(std::vector<workspace::DnsRecord> records, std::string upstream = "", std::string ip = "127.0.0.1",
            std::uint16_t port = 5353) {
    workspace::DnsServerConfig config;
    config.records = std::move(records);
    config.upstream = std::move(upstream);
    Built b;
    b.zone = DnsZone::build(config, ip, port, b.notes);
    return b;
}

Rdf name(const char* text) { return Rdf(ldns_dname_new_frm_str(text)); }

// "owner TYPE data" of each answer.
std::vector<std::string> rows(const ZoneLookup& l) {
    std::vector<std::string> out;
    for (const auto& rr : l.answers) {
        char* owner = ldns_rdf2str(ldns_rr_owner(rr.get()));
        out.push_back(std::string(owner) + " " + type_name(static_cast<std::uint16_t>(ldns_rr_get_type(rr.get()))) +
                      " " + format_record_data(rr.get()));
        std::free(owner);
    }
    return out;
}

// Each response code the mock answers with is shown by its name; any other by its number.
TEST(DnsZone, ResponseCodesByName) {
    const std::pair<std::uint16_t, std::string_view> codes[] = {
        {0, "NOERROR"}, {1, "FORMERR"},  {2, "SERVFAIL"}, {3, "NXDOMAIN"},  {4, "NOTIMP"},
        {5, "REFUSED"}, {16, "BADVERS"}, {6, "RCODE 6"},  {15, "RCODE 15"}, {17, "RCODE 17"},
    };
    for (const auto& [code, name] : codes) EXPECT_EQ(rcode_text(code), name) << code;
}

TEST(DnsZone, FollowsCnamesKeepingTheAskedOwner) {
    auto b = build({dns_record("a.example.test", "A", "10.0.0.1"),
                    dns_record("b.example.test", "cname", "a.example.test"), dns_record("x.test", "CNAME", "y.test"),
                    dns_record("y.test", "CNAME", "x.test"), dns_record("out.test", "CNAME", "elsewhere.example")});
    auto l = b.zone->lookup(name("B.Example.Test.").get(), 1);
    EXPECT_EQ(l.kind, ZoneLookup::Kind::answered);
    EXPECT_EQ(rows(l),
              (std::vector<std::string>{"B.Example.Test. CNAME a.example.test.", "a.example.test. A 10.0.0.1"}));
    std::vector<const ldns_rr*> list;
    for (const auto& rr : l.answers) list.push_back(rr.get());
    EXPECT_EQ(summarize_answers(list, 1), "CNAME a.example.test, 10.0.0.1");
    // A loop ends at the second visit.
    EXPECT_EQ(rows(b.zone->lookup(name("x.test.").get(), 1)),
              (std::vector<std::string>{"x.test. CNAME y.test.", "y.test. CNAME x.test."}));
    // Asking for the CNAME itself follows nothing.
    EXPECT_EQ(rows(b.zone->lookup(name("b.example.test.").get(), 5)),
              (std::vector<std::string>{"b.example.test. CNAME a.example.test."}));
    auto pending = b.zone->lookup(name("out.test.").get(), 1);
    EXPECT_EQ(pending.kind, ZoneLookup::Kind::pending);
    EXPECT_EQ(display_dns_name(pending.pending.get()), "elsewhere.example");
}

TEST(DnsZone, StopsAfterNineCnames) {
    std::vector<workspace::DnsRecord> chain;
    chain.reserve(11);
    for (int i = 0; i < 10; ++i)
        chain.push_back(dns_record("c" + std::to_string(i) + ".test", "CNAME", "c" + std::to_string(i + 1) + ".test"));
    chain.push_back(dns_record("c10.test", "A", "10.0.0.10"));
    auto l = build(chain).zone->lookup(name("c0.test.").get(), 1);
    EXPECT_EQ(l.kind, ZoneLookup::Kind::answered);
    EXPECT_EQ(l.answers.size(), 9u);
}

TEST(DnsZone, TellsNoDataFromAbsentNamesAndPrefersTheClosestWildcard) {
    auto b = build({dns_record("a.b.example.test", "A", "10.0.0.1"), dns_record("*.x.test", "A", "10.0.0.2"),
                    dns_record("*.b.x.test", "A", "10.0.0.3"), dns_record("192.0.2.7", "PTR", "host.example.test")});
    struct Case {
        const char* name;
        std::uint16_t type;
        ZoneLookup::Kind kind;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"b.example.test.", 1, ZoneLookup::Kind::no_data, {}},
        {"c.example.test.", 1, ZoneLookup::Kind::not_found, {}},
        {"a.b.example.test.", 28, ZoneLookup::Kind::no_data, {}},
        {"foo.x.test.", 1, ZoneLookup::Kind::answered, {"foo.x.test. A 10.0.0.2"}},
        {"a.b.x.test.", 1, ZoneLookup::Kind::answered, {"a.b.x.test. A 10.0.0.3"}},
        {"x.test.", 1, ZoneLookup::Kind::no_data, {}},
        {"y.test.", 1, ZoneLookup::Kind::not_found, {}},
        {"7.2.0.192.in-addr.arpa.", 12, ZoneLookup::Kind::answered, {"7.2.0.192.in-addr.arpa. PTR host.example.test."}},
        {"a.b.example.test.", 255, ZoneLookup::Kind::answered, {"a.b.example.test. A 10.0.0.1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = b.zone->lookup(name(c.name).get(), c.type);
        EXPECT_EQ(l.kind, c.kind);
        EXPECT_EQ(rows(l), c.rows);
    }
}

TEST(DnsZone, SkipsUnusableRecordsWithANoteEach) {
    workspace::DnsRecord off = dns_record("off.test", "A", "nonsense");
    off.enabled = false;
    auto b = build({off, dns_record("www", "hinfo", "x"), dns_record("m.test", "MX", "mail.test"),
                    dns_record("m.test", "MX", "70000 mail.test"), dns_record("t.test", "TXT", "\"a\" b"),
                    dns_record("t.test", "TXT", std::string(256, 'x')), dns_record("a.*.test", "A", "10.0.0.1"),
                    dns_record("v4.test", "A", "::1"), dns_record("t.test", "TXT", "\"open"),
                    dns_record("c.test", "CAA", "0 is*sue ca.test"),
                    dns_record("ok.test", "TXT", std::string(255, 'x')), dns_record("q.test", "TXT", "a \"b\""),
                    dns_record("c.test", "CAA", "0 issue"), dns_record("c.test", "CAA", "0 abcdefghijklmnop ca.test"),
                    dns_record("tag15.test", "CAA", "0 abcdefghijklmno ca.test"),
                    dns_record("c.test", "CAA", "0 issue \"")});
    EXPECT_EQ(
        b.notes,
        (std::vector<std::string>{
            std::string("DNS record 2 (hinfo www) skipped: type 'hinfo' is not supported (use A, AAAA, CNAME, ") +
                "TXT, MX, NS, PTR, SRV, CAA)",
            "DNS record 3 (MX m.test) skipped: expected \u201cpreference host\u201d, e.g. 10 mail.example.test",
            "DNS record 4 (MX m.test) skipped: preference '70000' is not a number from 0 to 65535",
            "DNS record 5 (TXT t.test) skipped: unexpected 'b' outside quotes (quote every string or none)",
            std::string("DNS record 6 (TXT t.test) skipped: the value cannot be sent: a TXT string holds 256 ") +
                "bytes, at most 255 fit",
            "DNS record 7 (A a.*.test) skipped: a wildcard must be the first label, e.g. *.example.test",
            "DNS record 8 (A v4.test) skipped: '::1' is not an IPv4 address (e.g. 127.0.0.1)",
            "DNS record 9 (TXT t.test) skipped: a quote is not closed",
            std::string("DNS record 10 (CAA c.test) skipped: tag 'is*sue' must be 1 to 15 letters or digits ") +
                "(issue, issuewild, iodef)",
            "DNS record 13 (CAA c.test) skipped: expected \u201cflags tag value\u201d, e.g. 0 issue letsencrypt.org",
            std::string("DNS record 14 (CAA c.test) skipped: tag 'abcdefghijklmnop' must be 1 to 15 letters or ") +
                "digits (issue, issuewild, iodef)",
            "DNS record 16 (CAA c.test) skipped: a quote is not closed",
        }));
    EXPECT_EQ(b.zone->lookup(name("tag15.test.").get(), 257).answers.size(), 1u);
    EXPECT_EQ(b.zone->lookup(name("ok.test.").get(), 16).answers.size(), 1u);
    // A value that does not start with a quote is one string, quotes and all.
    EXPECT_EQ(rows(b.zone->lookup(name("q.test.").get(), 16)), (std::vector<std::string>{R"(q.test. TXT "a \"b\"")"}));
}

TEST(DnsZone, CaaValuesAreSentByteForByte) {
    // Backslashes and quotes inside the value are the value's own, quoted or not.
    auto b = build({dns_record("c.test", "CAA", R"(0 iodef "mailto:a\b\"c@ca.test")"),
                    dns_record("d.test", "CAA", R"(0 issue ca\1.test)")});
    EXPECT_TRUE(b.notes.empty());
    const auto value = [&](const char* owner) {
        const auto l = b.zone->lookup(name(owner).get(), 257);
        if (l.answers.size() != 1 || ldns_rr_rd_count(l.answers[0].get()) != 3) return std::string("?");
        const ldns_rdf* v = ldns_rr_rdf(l.answers[0].get(), 2);
        return std::string(reinterpret_cast<const char*>(ldns_rdf_data(v)), ldns_rdf_size(v));
    };
    EXPECT_EQ(value("c.test."), R"(mailto:a\b\"c@ca.test)");
    EXPECT_EQ(value("d.test."), R"(ca\1.test)");
}

// A text record an upstream server answers with may hold any bytes: those of whole UTF-8
// characters are shown as they are; each byte that is not part of one (a byte no character starts
// with, an overlong lead byte, a character cut short) shows as U+FFFD.
TEST(DnsZone, TextRecordsShowOnlyWholeUtf8Characters) {
    struct Case {
        const char* data;
        std::string shown;
    };
    const Case cases[] = {
        {R"(caf\195\169)", "caf\u00e9"}, {R"(a\194\128)", "a\u0080"},       {R"(\240\159\152\128)", "\U0001F600"},
        {R"(a\255b)", "a\uFFFDb"},       {R"(a\128b)", "a\uFFFDb"},         {R"(\248b)", "\uFFFDb"},
        {R"(\193\129)", "\uFFFD\uFFFD"}, {R"(a\226\130)", "a\uFFFD\uFFFD"}, {R"(a\240\159\152)", "a\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        ldns_rr* rr = nullptr;
        ASSERT_EQ(
            ldns_rr_new_frm_str(&rr, fmt::format("t.test. 60 IN TXT \"{}\"", c.data).c_str(), 0, nullptr, nullptr),
            LDNS_STATUS_OK);
        EXPECT_EQ(format_record_data(rr), "\"" + c.shown + "\"");
        ldns_rr_free(rr);
    }
}

TEST(DnsZone, ValuesSplitAtAnyWhiteSpace) {
    // A no-break space (U+00A0), an em space (U+2003) or an ideographic space (U+3000) pasted
    // between the words separates them as a blank does.
    struct Case {
        const char* type;
        std::string value;
        std::uint16_t qtype;
        std::string row;
    };
    const Case cases[] = {
        {"MX", "10\u00a0mail.test", 15, "w.test. MX 10 mail.test."},
        {"SRV", "10\u20035\u2003 5060\u3000sip.test", 33, "w.test. SRV 10 5 5060 sip.test."},
        {"CAA", "0\u3000issue\u00a0ca.test", 257, "w.test. CAA 0 issue \"ca.test\""},
        {"TXT", "\"a\"\u00a0\"b\"\u3000", 16, "w.test. TXT \"a\" \"b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto b = build({dns_record("w.test", c.type, c.value)});
        EXPECT_TRUE(b.notes.empty()) << b.notes.front();
        EXPECT_EQ(rows(b.zone->lookup(name("w.test.").get(), c.qtype)), (std::vector<std::string>{c.row}));
    }
    // Any other character between quoted strings is named whole.
    EXPECT_EQ(build({dns_record("w.test", "TXT", "\"a\" \u00e9")}).notes,
              (std::vector<std::string>{"DNS record 1 (TXT w.test) skipped: unexpected '\u00e9' outside quotes (quote "
                                        "every string or none)"}));
}

TEST(DnsZone, RefusesARecordWhoseDataIsTooLongToSend) {
    // Strings of 255 bytes take 256 each with their length byte: 255 of them and one of 254 bytes
    // make 65,535 bytes of data, the most a record holds.
    std::string most;
    for (int i = 0; i < 255; ++i) most += "\"" + std::string(255, 'x') + "\" ";
    const auto fits = most + "\"" + std::string(254, 'y') + "\"";
    const auto over = most + "\"" + std::string(255, 'y') + "\"";
    auto b = build({dns_record("fits.test", "TXT", fits), dns_record("over.test", "TXT", over)});
    EXPECT_EQ(b.notes, (std::vector<std::string>{"DNS record 2 (TXT over.test) skipped: the value cannot be sent: its "
                                                 "data takes 65536 bytes, at most 65535 fit"}));
    EXPECT_EQ(b.zone->lookup(name("fits.test.").get(), 16).answers.size(), 1u);
    EXPECT_EQ(b.zone->lookup(name("over.test.").get(), 16).kind, ZoneLookup::Kind::not_found);
}

TEST(DnsZone, ReadsTheUpstreamSetting) {
    struct Case {
        std::string text;
        Upstream::Kind kind;
        std::string ip;
        std::uint16_t port;
        std::string note;
    };
    const Case cases[] = {
        {"", Upstream::Kind::none, "", 53, ""},
        {" System ", Upstream::Kind::system, "", 53, ""},
        {"192.0.2.53", Upstream::Kind::address, "192.0.2.53", 53, ""},
        {"192.0.2.53:5300", Upstream::Kind::address, "192.0.2.53", 5300, ""},
        {"2001:db8::53", Upstream::Kind::address, "2001:db8::53", 53, ""},
        {"[2001:db8::53]", Upstream::Kind::address, "2001:db8::53", 53, ""},
        {"[2001:db8::53]:5300", Upstream::Kind::address, "2001:db8::53", 5300, ""},
        {"192.0.2.53:0", Upstream::Kind::address, "192.0.2.53", 0, ""},
        {"dns.example", Upstream::Kind::invalid, "", 0,
         "Upstream 'dns.example' is not a DNS server address (e.g. 1.1.1.1, 1.1.1.1:53 or [2606:4700:4700::1111]:53)"},
        {"127.0.0.1:5353", Upstream::Kind::invalid, "", 0,
         "Upstream 127.0.0.1:5353 is this DNS server itself: pick another server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto b = build({}, c.text);
        EXPECT_EQ(b.zone->upstream().kind, c.kind);
        if (c.kind == Upstream::Kind::address) {
            EXPECT_EQ(b.zone->upstream().ip, c.ip);
            EXPECT_EQ(b.zone->upstream().port, c.port);
        }
        EXPECT_EQ(b.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
    // Listening on every address: the loopback address with the same port is the server too.
    EXPECT_EQ(build({}, "127.0.0.1:53", "0.0.0.0", 53).zone->upstream().kind, Upstream::Kind::invalid);
    EXPECT_EQ(build({}, "127.0.0.1:54", "0.0.0.0", 53).zone->upstream().kind, Upstream::Kind::address);
}

TEST(DnsZone, SummarizesAnswersForTheLog) {
    std::vector<workspace::DnsRecord> six;
    for (int i = 1; i <= 6; ++i) six.push_back(dns_record("six.test", "A", "10.0.0." + std::to_string(i)));
    six.push_back(dns_record("long.test", "TXT", std::string(80, 'y')));
    for (int i = 1; i <= 5; ++i) {
        if (i <= 4) six.push_back(dns_record("four.test", "A", "10.0.1." + std::to_string(i)));
        six.push_back(dns_record("five.test", "A", "10.0.2." + std::to_string(i)));
    }
    six.push_back(dns_record("sixty.test", "TXT", std::string(58, 'y')));  // 60 characters with its quotes
    six.push_back(dns_record("sixty-one.test", "TXT", std::string(59, 'y')));
    auto b = build(six);
    auto list = [](const ZoneLookup& l) {
        std::vector<const ldns_rr*> out;
        for (const auto& rr : l.answers) out.push_back(rr.get());
        return out;
    };
    const auto many = b.zone->lookup(name("six.test.").get(), 1);
    EXPECT_EQ(summarize_answers(list(many), 1), "10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4, +2 more");
    const auto text = b.zone->lookup(name("long.test.").get(), 16);
    EXPECT_EQ(summarize_answers(list(text), 16), "\"" + std::string(59, 'y') + "\u2026");
    EXPECT_EQ(summarize_answers(list(b.zone->lookup(name("four.test.").get(), 1)), 1),
              "10.0.1.1, 10.0.1.2, 10.0.1.3, 10.0.1.4");
    EXPECT_EQ(summarize_answers(list(b.zone->lookup(name("five.test.").get(), 1)), 1),
              "10.0.2.1, 10.0.2.2, 10.0.2.3, 10.0.2.4, +1 more");
    EXPECT_EQ(summarize_answers(list(b.zone->lookup(name("sixty.test.").get(), 16)), 16),
              "\"" + std::string(58, 'y') + "\"");
    EXPECT_EQ(summarize_answers(list(b.zone->lookup(name("sixty-one.test.").get(), 16)), 16),
              "\"" + std::string(59, 'y') + "\u2026");
    EXPECT_EQ(summarize_answers({}, 28), "NOERROR, no AAAA records");
    EXPECT_EQ(display_dns_name(name(".").get()), ".");
    EXPECT_EQ(rcode_text(16), "BADVERS");
    EXPECT_EQ(rcode_text(6), "RCODE 6");
}

// A message's response code is its header's four bits under the OPT record's eight extended ones.
TEST(DnsZone, DescribesAMessageByItsExtendedResponseCode) {
    const struct {
        std::uint8_t extended, low;
        std::string_view head;
    } cases[] = {{0, 3, ";; NXDOMAIN \u00b7"}, {1, 0, ";; BADVERS \u00b7"}, {1, 2, ";; RCODE 18 \u00b7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        std::unique_ptr<ldns_pkt, decltype(&ldns_pkt_free)> m(
            ldns_pkt_query_new(ldns_dname_new_frm_str("a.test."), LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, 0), &ldns_pkt_free);
        ldns_pkt_set_qr(m.get(), true);
        ldns_pkt_set_rcode(m.get(), c.low);
        ldns_pkt_set_edns_udp_size(m.get(), 1232);
        ldns_pkt_set_edns_extended_rcode(m.get(), c.extended);
        const auto text = describe_dns_message(m.get(), false);
        EXPECT_TRUE(text.starts_with(c.head)) << text;
    }
}

}  // namespace
}  // namespace tavrel::servers::dns
