// The NTLM route: NTLMv2 with the challenge tied to the connection that asked for it.
#include <chrono>
#include <cstdint>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "testkit/crypto.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

namespace {

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
std::uint32_t get16(std::string_view m, std::size_t at) {
    return static_cast<unsigned char>(m[at]) | (static_cast<std::uint32_t>(static_cast<unsigned char>(m[at + 1])) << 8);
}
std::uint32_t get32(std::string_view m, std::size_t at) { return get16(m, at) | (get16(m, at + 2) << 16); }

ServerResponse plain_challenge() {
    auto r = empty_response(401);
    r.headers.push_back({"www-authenticate", "NTLM"});
    return r;
}

}  // namespace

std::string ntlm_challenge_message(std::string_view domain, std::string_view challenge) {
    const auto name = utf16le(unicode_upper(domain));
    std::string info;
    const auto av = [&info](std::uint32_t id, std::string_view value) {
        put16(info, id);
        put16(info, static_cast<std::uint32_t>(value.size()));
        info += value;
    };
    av(2, name);
    av(1, utf16le("TAVREL-TEST"));
    const auto unix_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::uint64_t stamp = static_cast<std::uint64_t>(unix_ns / 100) + 116444736000000000ULL;
    std::string ts;
    put32(ts, static_cast<std::uint32_t>(stamp & 0xFFFFFFFF));
    put32(ts, static_cast<std::uint32_t>(stamp >> 32));
    av(7, ts);
    av(0, "");
    std::string m("NTLMSSP\0", 8);
    put32(m, 2);
    put16(m, static_cast<std::uint32_t>(name.size()));
    put16(m, static_cast<std::uint32_t>(name.size()));
    put32(m, 48);
    put32(m, 0xa0898205);
    m += challenge;
    m += std::string(8, '\0');
    put16(m, static_cast<std::uint32_t>(info.size()));
    put16(m, static_cast<std::uint32_t>(info.size()));
    put32(m, static_cast<std::uint32_t>(48 + name.size()));
    m += name;
    m += info;
    return m;
}

bool verify_ntlm_authenticate(std::string_view m, std::string_view challenge, std::string_view domain,
                              std::string_view user, std::string_view passwd) {
    if (m.size() < 64) return false;
    const auto field = [&](std::size_t at) -> std::optional<std::string_view> {
        const std::uint64_t len = get16(m, at), off = get32(m, at + 4);
        if (off + len > m.size()) return std::nullopt;
        return m.substr(off, len);
    };
    const auto nt = field(20), dom = field(28), usr = field(36);
    if (!nt || !dom || !usr || nt->size() < 48 || !(get32(m, 60) & 1) || (*nt)[16] != 1 || (*nt)[17] != 1) return false;
    const auto client_domain = utf16le_to_string(*dom);
    const auto client_user = utf16le_to_string(*usr);
    if (unicode_upper(client_user) != unicode_upper(user) || unicode_upper(client_domain) != unicode_upper(domain))
        return false;
    const auto nt_hash = md4(utf16le(passwd));
    const auto key = hmac_md5(nt_hash, utf16le(unicode_upper(client_user)) + utf16le(client_domain));
    const auto proof = hmac_md5(key, std::string(challenge) + std::string(nt->substr(16)));
    return same_bytes(proof, nt->substr(0, 16));
}

core::Task<ServerResponse> ntlm_auth(PracticeCall& call) {
    auto token = authorization_credentials(call.request.headers, "NTLM");
    if (!token) token = authorization_credentials(call.request.headers, "Negotiate");
    if (!token) co_return plain_challenge();
    const auto message = core::text::base64_decode(*token);
    if (!message || message->size() < 12 || std::string_view(*message).substr(0, 8) != std::string_view("NTLMSSP\0", 8))
        co_return plain_challenge();
    const auto type = get32(*message, 8);
    if (!call.context.conn) co_return plain_challenge();
    if (type == 1) {
        auto challenge = call.state->make_token().substr(0, 8);
        call.state->set_challenge(*call.context.conn, challenge);
        auto r = empty_response(401);
        r.headers.push_back({"www-authenticate", "NTLM " + core::text::base64_encode(ntlm_challenge_message(
                                                               call.param("domain"), challenge))});
        co_return r;
    }
    if (type != 3) co_return plain_challenge();
    const auto challenge = call.state->take_challenge(*call.context.conn);
    if (!challenge ||
        !verify_ntlm_authenticate(*message, *challenge, call.param("domain"), call.param("user"), call.param("passwd")))
        co_return plain_challenge();
    Json ok;
    ok["authenticated"] = true;
    ok["user"] = std::string(call.param("user"));
    ok["domain"] = std::string(call.param("domain"));
    co_return json_text_response(200, ok.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tavrel::testkit
