// The DNS lookup's result as callers send it on, written whole: every key of the result and of
// the records, question, flags and TLS facts it holds, each with a value of its own.
#include <gtest/gtest.h>

#include "engine/dns/result.hpp"

namespace tavrel::engine::dns {
namespace {

TEST(DnsRecords, TheResultIsWrittenWithEveryKey) {
    DnsQueryResult r;
    r.question = {"a.test.", "AAAA", "IN"};
    r.answers = {{"a.test.", "AAAA", "IN", 300, "::1"}};
    r.authority = {{"test.", "SOA", "IN", 60, "ns.test. host.test. 1 2 3 4 5"}};
    r.additional = {{"ns.test.", "A", "CH", 7, "127.0.0.1"}};
    r.rcode = "NXDOMAIN";
    r.rcode_value = 3;
    r.flags = {true, false, true, false, true, false};
    r.server = "127.0.0.1:853";
    r.protocol = "tls";
    r.system = true;
    r.tls = http::TlsFacts{"TLS 1.3", "TLS13_AES_128_GCM_SHA256", std::nullopt, std::nullopt};
    r.duration_ms = 4.5;
    r.size = 120;
    r.notes = {"truncated, asked again over TCP"};
    r.unresolved = {"b.test"};
    EXPECT_EQ(
        rec::to_value(r).dump(),
        R"({"question":{"name":"a.test.","type":"AAAA","class":"IN"},)"
        R"("answers":[{"name":"a.test.","type":"AAAA","class":"IN","ttl":300,"data":"::1"}],)"
        R"("authority":[{"name":"test.","type":"SOA","class":"IN","ttl":60,"data":"ns.test. host.test. 1 2 3 4 5"}],)"
        R"("additional":[{"name":"ns.test.","type":"A","class":"CH","ttl":7,"data":"127.0.0.1"}],)"
        R"("rcode":"NXDOMAIN","rcodeValue":3,"flags":{"aa":true,"tc":false,"rd":true,"ra":false,"ad":true,"cd":false},)"
        R"("server":"127.0.0.1:853","protocol":"tls","system":true,)"
        R"("tls":{"version":"TLS 1.3","cipher":"TLS13_AES_128_GCM_SHA256"},"durationMs":4.5,"size":120,)"
        R"("notes":["truncated, asked again over TCP"],"unresolved":["b.test"]})");

    // Without TLS (plain UDP or TCP) the key stays, as null.
    r.tls.reset();
    EXPECT_NE(rec::to_value(r).dump().find(R"("system":true,"tls":null,"durationMs")"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::engine::dns
