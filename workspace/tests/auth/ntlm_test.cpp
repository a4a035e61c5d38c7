#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/ntlm.hpp"

namespace tavrel::workspace::auth {
namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (std::uint32_t{le16(b, at + 2)} << 16); }
std::string field(std::string_view msg, std::size_t at) {
    return std::string(msg.substr(le32(msg, at + 4), le16(msg, at)));
}

// The AV pairs of the published NTLMv2 example: NbDomainName "Domain", NbComputerName "Server", EOL.
const std::string kExampleTargetInfo = unhex(
    "02000c0044006f006d00610069006e0001000c005300650072007600650072000000"
    "0000");

// A challenge message as a server writes it.
std::string challenge_message(std::uint32_t flags, std::string_view server_challenge, std::string_view target_info) {
    std::string m("NTLMSSP\0", 8);
    auto le = [&m](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) m += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(2, 4);
    le(0, 2);
    le(0, 2);
    le(48, 4);  // empty target name
    le(flags, 4);
    m += server_challenge;
    m.append(8, '\0');
    le(target_info.size(), 2);
    le(target_info.size(), 2);
    le(48, 4);
    m += target_info;
    return text::base64_encode(m);
}

TEST(Md4, MatchesRfc1320FromBothImplementations) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"}};
    for (auto [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(hex_lower(md4(in)), want);
        EXPECT_EQ(hex_lower(md4_builtin(in)), want);
    }
    // This machine's OpenSSL ships the legacy provider; the built-in MD4 is only a fallback.
    EXPECT_TRUE(md4_from_legacy_provider());
}

TEST(Ntlm, NegotiateIsTheFixedMessage) {
    EXPECT_EQ(ntlm_negotiate_authorization(), "NTLM TlRMTVNTUAABAAAAB4IIoAAAAAAAAAAAAAAAAAAAAAA=");
    auto a = make_challenge_responder(NtlmCredentials{"a", "b", "c", "d"});
    auto b = make_challenge_responder(NtlmCredentials{"x", "y", "", ""});
    EXPECT_EQ(a->initial_header(), b->initial_header());
    EXPECT_TRUE(a->needs_http1());
}

// The published NTLMv2 example: user "User", domain "Domain", password "Password", server
// challenge 0123456789abcdef, client challenge aa..aa, time 0.
TEST(Ntlm, ReproducesThePublishedV2Example) {
    const std::string server = unhex("0123456789abcdef"), client(8, '\xaa');
    const std::string v2_hash = hmac(Hash::md5, md4(utf16le_bytes("Password")), utf16le_bytes("USERDomain"));
    EXPECT_EQ(hex_lower(v2_hash), "0c868a403bfd7a93a3001ef22ef02e3f");
    const std::string nt = ntlm_v2_response(v2_hash, server, client, 0, kExampleTargetInfo);
    EXPECT_EQ(hex_lower(nt.substr(0, 16)), "68cd0ab851e51c96aabc927bebef6a1c");

    // The whole message: no timestamp in the challenge, so an LMv2 response and the given time.
    auto c = ntlm_parse_challenge(challenge_message(0xe28a8235, server, kExampleTargetInfo));
    ASSERT_TRUE(c) << c.error();
    EXPECT_FALSE(c->timestamp);
    auto msg64 = ntlm_authenticate_message(*c, "User", "Password", "Domain", "COMPUTER", client, 0);
    ASSERT_TRUE(msg64) << msg64.error();
    const std::string msg = *text::base64_decode(*msg64);
    EXPECT_EQ(hex_lower(field(msg, 12)), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(field(msg, 20), nt);
    EXPECT_EQ(field(msg, 28), utf16le_bytes("Domain"));
    EXPECT_EQ(field(msg, 36), utf16le_bytes("User"));
    EXPECT_EQ(field(msg, 44), utf16le_bytes("COMPUTER"));
    EXPECT_EQ(le16(msg, 52), 0);
    EXPECT_EQ(le32(msg, 56), msg.size());  // the empty session key points at the end
    EXPECT_EQ(le32(msg, 60), (0xe28a8235u & 0xA0888204u) | 1u);
    // The payload follows the 64-byte header at once, the domain first, nothing between fields.
    EXPECT_EQ(le32(msg, 32), 64u);
    EXPECT_EQ(msg.size(), 64u + 12 + 8 + 16 + 24 + nt.size());
}

TEST(Ntlm, SplitsTheUserNameAndHonoursFlags) {
    const std::string server(8, '\x11'), client(8, '\x22');
    std::string with_ts = unhex("07000800") + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + unhex("00000000");
    auto timed = ntlm_parse_challenge(challenge_message(0x00800001, server, with_ts));
    ASSERT_TRUE(timed) << timed.error();
    EXPECT_EQ(timed->timestamp, 0x0807060504030201ULL);
    struct Case {
        std::string username, domain_setting, want_user, want_domain, error;
    };
    const Case cases[] = {
        {"CORP\\alice", "", "alice", "CORP", ""},
        {"alice@x@corp.example", "", "alice@x", "corp.example", ""},
        {"\\alice", "", "alice", "", ""},
        {"CORP\\", "", "", "", "NTLM needs a username."},
        {"CORP\\alice", "Other", "CORP\\alice", "Other", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        auto m = ntlm_authenticate_message(*timed, c.username, "pw", c.domain_setting, "", client, 99);
        if (!c.error.empty()) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error(), c.error);
            continue;
        }
        ASSERT_TRUE(m) << m.error();
        const std::string msg = *text::base64_decode(*m);
        EXPECT_EQ(field(msg, 36), utf16le_bytes(c.want_user));
        EXPECT_EQ(field(msg, 28), utf16le_bytes(c.want_domain));
        EXPECT_EQ(field(msg, 12), std::string(24, '\0'));  // the server sent a timestamp
        EXPECT_EQ(field(msg, 20).substr(24, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        // Only the user name is uppercased in the v2 hash; the domain keeps its case.
        const std::string v2 =
            hmac(Hash::md5, md4(utf16le_bytes("pw")), utf16le_bytes(simple_uppercase(c.want_user) + c.want_domain));
        EXPECT_EQ(field(msg, 20), ntlm_v2_response(v2, server, client, *timed->timestamp, with_ts));
    }
    // Without UNICODE the names travel as UTF-8 and the flags carry OEM; without TARGET_INFO the
    // blob's target info is empty.
    auto oem = ntlm_parse_challenge(challenge_message(0x00000000, server, with_ts));
    ASSERT_TRUE(oem);
    EXPECT_TRUE(oem->target_info.empty());
    auto m = ntlm_authenticate_message(*oem, "b\u00e9a", "pw", "D", "W", client, 5);
    ASSERT_TRUE(m);
    const std::string msg = *text::base64_decode(*m);
    EXPECT_EQ(field(msg, 36), "b\u00e9a");
    EXPECT_EQ(le32(msg, 60), 2u);
    EXPECT_EQ(field(msg, 20).size(), 16u + 28u + 4u);
    // A field's length is 16 bits: 65,535 bytes travel, 65,536 are refused.
    const auto longest = ntlm_authenticate_message(*oem, "a", "pw", "D", std::string(65535, 'w'), client, 5);
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_EQ(field(*text::base64_decode(*longest), 44).size(), 65535u);
    EXPECT_EQ(ntlm_authenticate_message(*oem, "a", "pw", "D", std::string(65536, 'w'), client, 5).error(),
              "The NTLM username, domain or workstation is too long.");
    EXPECT_EQ(simple_uppercase("stra\u00dfe \u00e9"), "STRA\u00dfE \u00c9");
    EXPECT_EQ(utf16le_bytes("\U0001F600"), unhex("3dd800de"));
}

// A character is upper-cased only when its whole upper-case form is one character: one whose
// form is several (such as "\u00df" or a Greek letter with ypogegrammeni) stays, also when it has
// a single-character mapping of its own.
TEST(Ntlm, UppercasesOnlyToSingleCharacters) {
    struct Case {
        std::string_view in, out;
    };
    constexpr Case cases[] = {
        {"abc", "ABC"},
        {"\u00e9", "\u00c9"},
        {"\u01c5", "\u01c4"},              // a title-case digraph: one character upper-cased
        {"\u00df", "\u00df"},              // "SS"
        {"\ufb00", "\ufb00"},              // "FF"
        {"\u1fb3", "\u1fb3"},              // "\u0391\u0399", though its own mapping is "\u1fbc"
        {"\u1f80x", "\u1f80X"},            // "\u1f08\u0399", though its own mapping is "\u1f88"
        {"\u1ff3\u03b1", "\u1ff3\u0391"},  // "\u03a9\u0399" stays; alpha is upper-cased
        {"\U0001F600", "\U0001F600"},      // no case at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(simple_uppercase(c.in), c.out);
    }
}

TEST(Ntlm, RefusesMalformedChallenges) {
    const std::string server(8, '\x11');
    std::string good = *text::base64_decode(challenge_message(0x00800001, server, kExampleTargetInfo));
    auto b64 = [](std::string m) { return text::base64_encode(m); };
    std::string not_challenge = good;
    not_challenge[8] = 3;
    std::string long_target = good;
    long_target[40] = '\x7f';
    std::string bad_pair = good;
    bad_pair[48 + 2] = '\x40';  // first AV pair claims 64 bytes
    // Four bytes after a pair are the next pair's head: one claiming a byte past the end is refused.
    const std::string past_end = *text::base64_decode(challenge_message(0x00800001, server, unhex("0100000002000100")));
    const std::pair<std::string, std::string> cases[] = {
        {b64(good).substr(0, b64(good).size() - 1), "The server's NTLM challenge is malformed."},  // padding cut
        {b64(good.substr(0, 31)), "The server's NTLM challenge is malformed."},
        {b64("NTLMSSX" + good.substr(7)), "The server's NTLM challenge is malformed."},
        {b64(not_challenge), "The server sent an NTLM message that isn't a challenge."},
        {b64(long_target), "The server's NTLM challenge is malformed."},
        {b64(bad_pair), "The server's NTLM challenge is malformed."},
        {b64(past_end), "The server's NTLM challenge is malformed."},
    };
    for (const auto& [token, want] : cases) {
        SCOPED_TRACE(want);
        auto c = ntlm_parse_challenge(token);
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error(), want);
    }
    // Without an end-of-list pair: a last pair of four bytes is read, fewer than four are left alone
    // (a list of three bytes holds no pair at all).
    for (std::string_view ti : {"0100000002000000", "01000000020000", "010000"}) {
        SCOPED_TRACE(ti);
        auto c = ntlm_parse_challenge(challenge_message(0x00800001, server, unhex(ti)));
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(c->target_info, unhex(ti));
    }
    // The shortest challenges: 32 bytes (its target name at the end) is read; a target-info field
    // needs 48 bytes, so at 47 it is left alone however it is filled.
    std::string shortest = good.substr(0, 32), short_info = good.substr(0, 47);
    shortest[16] = short_info[16] = 32;
    for (const std::string& m : {shortest, short_info}) {
        SCOPED_TRACE(m.size());
        auto c = ntlm_parse_challenge(b64(m));
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(c->server_challenge, server);
        EXPECT_EQ(c->target_info, "");
    }
}

TEST(NtlmResponder, AnswersTheFirstNtlmChallengeOnly) {
    auto r = make_challenge_responder(NtlmCredentials{"u", "p", "", ""});
    const std::string token = challenge_message(0x00800001, std::string(8, '\x11'), kExampleTargetInfo);
    struct Case {
        std::vector<std::string> values;
        bool answered;
    };
    const Case cases[] = {
        {{"NTLM"}, false},
        {{"NTLM", "NTLM " + token}, false},
        {{"Negotiate " + token}, false},
        {{"Basic realm=x", "NTLM " + token}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.back());
        auto a = r->respond({401, c.values, "GET", "/", ""});
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(std::holds_alternative<std::string>(*a), c.answered);
        if (c.answered) {
            EXPECT_TRUE(std::get<std::string>(*a).starts_with("NTLM TlRMTVNTUAADAAAA"));
        }
    }
}

}  // namespace
}  // namespace tavrel::workspace::auth
