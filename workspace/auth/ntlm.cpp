#include "workspace/auth/ntlm.hpp"

#include <glib.h>

#include <chrono>

#include "core/text/base64.hpp"
#include "core/url/percent.hpp"
#include "workspace/auth/crypto.hpp"
#include "workspace/auth/encoding.hpp"

namespace tavrel::workspace::auth {

namespace {

constexpr std::string_view kSignature{"NTLMSSP\0", 8};
constexpr std::string_view kTooLong = "The NTLM username, domain or workstation is too long.";
constexpr std::uint32_t kNegotiateFlags = 0xA0088207;
constexpr std::uint32_t kKeptFlags = 0xA0888204;
constexpr std::uint64_t kEpochDelta = 116444736000000000ULL;  // 1601 to 1970 in 100-ns units

std::unexpected<std::string> ntlm_malformed_error() {
    return scheme_error("The server's NTLM challenge is malformed.");
}

std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
    return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
std::uint64_t le64(std::string_view b, std::size_t at) {
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}
void put_le(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void append_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Whether the security buffer at `at` (length, max length, offset) ends inside the message.
bool buffer_fits(std::string_view msg, std::size_t at) {
    const std::uint64_t len = le16(msg, at), off = le32(msg, at + 4);
    return off + len <= msg.size();
}

bool put_security_buffer(std::string& msg, std::size_t at, std::size_t length, std::size_t offset) {
    if (length >= 65536 || offset >= (std::uint64_t{1} << 32)) return false;
    put_le(msg, at, length, 2);
    put_le(msg, at + 2, length, 2);
    put_le(msg, at + 4, offset, 4);
    return true;
}

std::string hmac_md5_parts(std::string_view key, std::initializer_list<std::string_view> parts) {
    std::string data;
    for (auto p : parts) data += p;
    return hmac(Hash::md5, key, data);
}

// UTF-8 to code points; ill-formed input was already replaced by U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F f) {
    std::string fixed;
    if (url::replace_invalid_utf8(text, fixed)) text = fixed;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            n = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        f(cp);
        i += n;
    }
}

}  // namespace

std::string utf16le_bytes(std::string_view text) {
    std::string out;
    for_each_code_point(text, [&](std::uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            append_le(out, 0xD800 + (cp >> 10), 2);
            append_le(out, 0xDC00 + (cp & 0x3FF), 2);
        } else {
            append_le(out, cp, 2);
        }
    });
    return out;
}

std::string simple_uppercase(std::string_view text) {
    std::string out;
    for_each_code_point(text, [&](std::uint32_t cp) {
        char buf[8];
        const gint n = g_unichar_to_utf8(cp, buf);
        // A character whose full upper-case form is several characters stays as it is, also when
        // it has a single-character mapping of its own ("\u1FB3" is upper-cased "\u0391\u0399",
        // not "\u1FBC"). Only the length of the full form is looked at, so the locale plays no part.
        gchar* full = g_utf8_strup(buf, n);
        const bool single = g_utf8_strlen(full, -1) == 1;
        g_free(full);
        if (single) {
            const gint m = g_unichar_to_utf8(g_unichar_toupper(cp), buf);
            out.append(buf, static_cast<std::size_t>(m));
        } else {
            out.append(buf, static_cast<std::size_t>(n));
        }
    });
    return out;
}

std::uint64_t ntlm_filetime_now() {
    using namespace std::chrono;
    const auto units =
        duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch()).count();
    if (units < -static_cast<std::int64_t>(kEpochDelta)) return 0;
    return static_cast<std::uint64_t>(units + static_cast<std::int64_t>(kEpochDelta));
}

std::string ntlm_negotiate_authorization() {
    std::string msg(kSignature);
    append_le(msg, 1, 4);
    append_le(msg, kNegotiateFlags, 4);
    msg.append(16, '\0');
    return "NTLM " + text::base64_encode(msg);
}

SchemeResult<NtlmChallenge> ntlm_parse_challenge(std::string_view token) {
    auto decoded = text::base64_decode(token);
    if (!decoded || decoded->size() < 32 || std::string_view(*decoded).substr(0, 8) != kSignature)
        return ntlm_malformed_error();
    const std::string_view msg = *decoded;
    if (le32(msg, 8) != 2) return scheme_error("The server sent an NTLM message that isn't a challenge.");
    if (!buffer_fits(msg, 12)) return ntlm_malformed_error();
    NtlmChallenge c;
    c.flags = le32(msg, 20);
    c.server_challenge = std::string(msg.substr(24, 8));
    if ((c.flags & kNtlmNegotiateTargetInfo) && msg.size() >= 48) {
        if (!buffer_fits(msg, 40)) return ntlm_malformed_error();
        c.target_info = std::string(msg.substr(le32(msg, 44), le16(msg, 40)));
    }
    const std::string_view ti = c.target_info;
    if (ti.size() >= 4) {
        std::size_t pos = 0;
        while (true) {
            const std::uint16_t id = le16(ti, pos), len = le16(ti, pos + 2);
            if (id == 0) break;
            if (pos + 4 + len > ti.size()) return ntlm_malformed_error();
            if (id == 7 && len == 8 && !c.timestamp) c.timestamp = le64(ti, pos + 4);
            pos += 4 + len;
            if (ti.size() - pos < 4) break;
        }
    }
    return c;
}

std::string ntlm_v2_response(std::string_view v2_hash, std::string_view server_challenge,
                             std::string_view client_challenge, std::uint64_t timestamp, std::string_view target_info) {
    std::string blob;
    blob += '\x01';
    blob += '\x01';
    blob.append(6, '\0');
    append_le(blob, timestamp, 8);
    blob += client_challenge;
    blob.append(4, '\0');
    blob += target_info;
    blob.append(4, '\0');
    return hmac_md5_parts(v2_hash, {server_challenge, blob}) + blob;
}

SchemeResult<std::string> ntlm_authenticate_message(const NtlmChallenge& c, std::string_view username,
                                                    std::string_view password, std::string_view domain_setting,
                                                    std::string_view workstation, std::string_view client_challenge,
                                                    std::uint64_t now_filetime) {
    std::string_view user = username, domain = domain_setting;
    if (domain_setting.empty()) {
        if (auto bs = username.find('\\'); bs != std::string_view::npos) {
            domain = username.substr(0, bs);
            user = username.substr(bs + 1);
        } else if (auto at = username.rfind('@'); at != std::string_view::npos) {
            user = username.substr(0, at);
            domain = username.substr(at + 1);
        }
    }
    if (user.empty()) return scheme_error("NTLM needs a username.");

    const std::string nt_hash = md4(utf16le_bytes(password));
    std::string id = simple_uppercase(user);
    id += domain;
    const std::string v2_hash = hmac_md5_parts(nt_hash, {utf16le_bytes(id)});
    const std::uint64_t ts = c.timestamp.value_or(now_filetime);
    const std::string nt = ntlm_v2_response(v2_hash, c.server_challenge, client_challenge, ts, c.target_info);
    const std::string lm =
        c.timestamp ? std::string(24, '\0')
                    : hmac_md5_parts(v2_hash, {c.server_challenge, client_challenge}) + std::string(client_challenge);

    const bool unicode = (c.flags & kNtlmNegotiateUnicode) != 0;
    auto text_field = [&](std::string_view t) { return unicode ? utf16le_bytes(t) : std::string(t); };
    std::string msg(kSignature);
    append_le(msg, 3, 4);
    msg.resize(64, '\0');
    auto append_field = [&](std::size_t at, std::string_view bytes) {
        if (!put_security_buffer(msg, at, bytes.size(), msg.size())) return false;
        msg += bytes;
        return true;
    };
    if (!append_field(28, text_field(domain)) || !append_field(36, text_field(user)) ||
        !append_field(44, text_field(workstation)) || !append_field(12, lm) || !append_field(20, nt) ||
        !put_security_buffer(msg, 52, 0, msg.size()))
        return scheme_error(std::string(kTooLong));
    const std::uint32_t flags = (c.flags & kKeptFlags) | (unicode ? kNtlmNegotiateUnicode : kNtlmNegotiateOem);
    put_le(msg, 60, flags, 4);
    return text::base64_encode(msg);
}

ChallengeAnswer NtlmResponder::respond(const ChallengeRound& round) {
    if (round.status != 401) return NoAnswer{};
    for (const auto& ch : parse_auth_challenges(round.www_authenticate)) {
        if (!iequals(ch.scheme, "NTLM")) continue;
        if (!ch.token68) return NoAnswer{};
        auto challenge = ntlm_parse_challenge(*ch.token68);
        if (!challenge) return std::unexpected(challenge.error());
        auto msg = ntlm_authenticate_message(*challenge, username_, password_, domain_, workstation_, random_bytes(8),
                                             ntlm_filetime_now());
        if (!msg) return std::unexpected(msg.error());
        return "NTLM " + *msg;
    }
    return NoAnswer{};
}

}  // namespace tavrel::workspace::auth
