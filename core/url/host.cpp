#include "core/url/host.hpp"

#include <idn2.h>

#include <memory>
#include <vector>

#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/url/percent.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::url {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using text::ascii_lower;

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values past 2^32 are clamped
// (they fail the range check either way) so no input overflows.
std::expected<std::uint64_t, Errc> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::unexpected(Errc::invalid_ipv4);
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex(c)) digit = static_cast<unsigned>(text::hex_digit_value(c));
        else if (radix == 10 && is_ascii_digit(c)) digit = static_cast<unsigned>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7') digit = static_cast<unsigned>(c - '0');
        else return std::unexpected(Errc::invalid_ipv4);
        value = value * radix + digit;
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return value;
}

// Whether the last label (ignoring one trailing dot) is a number, which makes the host an IPv4
// address or an error, never a domain.
bool ends_in_a_number(std::string_view s) {
    if (s.empty()) return false;
    if (s.back() == '.') s.remove_suffix(1);  // one trailing dot ends the name, no label
    auto dot = s.rfind('.');
    std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<Host, Errc> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(Errc::forbidden_host_code_point);
    return Host{HostKind::opaque, percent_encode(input, sets::c0_control)};
}

struct IdnFree {
    void operator()(uint8_t* p) const { idn2_free(p); }
};

}  // namespace

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool has_alabel_prefix(std::string_view label) {
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
           label[3] == '-';
}

// The deviation characters: the only code points that transitional and non-transitional
// processing map differently (ß, final sigma, ZWNJ, ZWJ).
bool has_deviation(std::string_view label) {
    return label.find("\xC3\x9F") != std::string_view::npos || label.find("\xCF\x82") != std::string_view::npos ||
           label.find("\xE2\x80\x8C") != std::string_view::npos || label.find("\xE2\x80\x8D") != std::string_view::npos;
}

// Byte length of a label separator at `s[i]`: "." or one of the three full stops that UTS #46
// maps to it (U+3002, U+FF0E, U+FF61); 0 elsewhere.
std::size_t separator_at(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    std::string_view rest = s.substr(i, 3);
    if (rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1") return 3;
    return 0;
}

// libidn2 on one label, in the mode that matches UTS #46 non-transitional processing as
// browsers apply it. Without a deviation character the transitional mapping equals the
// non-transitional one, and that mode leaves out libidn2's IDNA2008 label tests (emoji, fraction
// slash, the Bidi rule) that UTS #46 does not make.
bool idn2_label(const std::string& label, bool deviation, std::string& ascii) {
    const int mode = deviation ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL;
    uint8_t* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &raw, mode | IDN2_NFC_INPUT);
    std::unique_ptr<uint8_t, IdnFree> owned(raw);
    if (rc != IDN2_OK || raw == nullptr) return false;
    ascii.assign(reinterpret_cast<const char*>(raw));
    return true;
}

// One non-ASCII label to ASCII. libidn2 also applies CheckHyphens, which browsers switch off, so
// hyphens travel as a stand-in: a basic code point like "-" (so the Punycode positions stay) that
// maps to itself and is absent from the label. Where the mapped label holds the stand-in more
// often than the label held hyphens, some other character mapped to it, and the next is tried.
bool label_to_ascii(std::string_view label, std::string& out) {
    if (label.find('\0') != std::string_view::npos) return false;
    const bool deviation = has_deviation(label);
    std::size_t hyphens = 0;
    for (char c : label) hyphens += c == '-';
    std::string ascii;
    if (hyphens == 0 || has_alabel_prefix(label)) {
        if (!idn2_label(std::string(label), deviation, ascii)) return false;
        out += ascii;
        return true;
    }
    for (char stand_in : std::string_view("_zqxjkvwyfgbmphdculnsrtoiea9876543210")) {
        bool present = false;
        for (char c : label) present = present || ascii_lower(c) == stand_in;
        if (present) continue;
        std::string input(label);
        for (char& c : input)
            if (c == '-') c = stand_in;
        if (!idn2_label(input, deviation, ascii)) return false;
        // In an A-label only the basic part before the last "-" holds the label's ASCII.
        std::size_t end = has_alabel_prefix(ascii) ? ascii.rfind('-') : ascii.size();
        if (end == std::string::npos || end < 3) end = ascii.size();
        std::size_t seen = 0;
        for (std::size_t i = 0; i < end; ++i) seen += ascii[i] == stand_in;
        if (seen != hyphens) continue;
        for (std::size_t i = 0; i < end; ++i)
            if (ascii[i] == stand_in) ascii[i] = '-';
        out += ascii;
        return true;
    }
    return false;
}

// The longest A-label taken: libidn2 writes no longer label, so a longer one could never pass the
// round trip below, and the cap keeps Punycode decoding (quadratic in the label) cheap.
constexpr std::size_t kMaxAlabelBytes = 63;

// Punycode (RFC 3492) decoding of the part after "xn--", into UTF-8. Fails on bad digits, on
// overflow and on code points that are not Unicode scalar values.
bool punycode_decode(std::string_view in, std::string& out) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    constexpr std::uint32_t maxint = 0xFFFFFFFF;
    auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::vector<std::uint32_t> output;
    std::size_t pos = 0;
    if (auto dash = in.rfind('-'); dash != std::string_view::npos) {
        for (std::size_t j = 0; j < dash; ++j) {
            if (static_cast<unsigned char>(in[j]) >= 0x80) return false;
            output.push_back(static_cast<unsigned char>(in[j]));
        }
        pos = dash + 1;
    }
    std::uint32_t n = 128, i = 0, bias = 72;
    while (pos < in.size()) {
        std::uint32_t oldi = i, w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (pos >= in.size()) return false;
            char c = in[pos++];
            std::uint32_t digit = c >= '0' && c <= '9'   ? static_cast<std::uint32_t>(c - '0' + 26)
                                  : c >= 'a' && c <= 'z' ? static_cast<std::uint32_t>(c - 'a')
                                  : c >= 'A' && c <= 'Z' ? static_cast<std::uint32_t>(c - 'A')
                                                         : base;
            if (digit >= base) return false;
            if (digit > (maxint - i) / w) return false;
            i += digit * w;
            std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
            if (digit < t) break;
            if (w > maxint / (base - t)) return false;
            w *= base - t;
        }
        auto points = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - oldi, points, oldi == 0);
        if (i / points > maxint - n) return false;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        output.insert(output.begin() + i, n);
        ++i;
    }
    for (std::uint32_t cp : output) text::append_utf8(out, cp);
    return true;
}

// An A-label is valid when it decodes to a label with something beyond ASCII that maps back to
// exactly this A-label (so it was mapped, normalised and allowed). It is kept in lower case.
bool check_alabel(std::string_view label, std::string& out) {
    if (label.size() > kMaxAlabelBytes) return false;
    const std::string lower = ascii_lower(label);
    std::string decoded;
    if (!punycode_decode(std::string_view(lower).substr(4), decoded)) return false;
    if (decoded.empty() || is_ascii(decoded)) return false;
    std::string again;
    if (!label_to_ascii(decoded, again) || again != lower) return false;
    out += lower;
    return true;
}

}  // namespace

std::expected<std::string, Errc> domain_to_ascii(std::string_view domain) {
    std::string out;
    out.reserve(domain.size());
    if (!is_valid_utf8(domain)) return std::unexpected(Errc::invalid_domain);
    std::size_t start = 0;
    for (std::size_t i = 0;;) {
        std::size_t sep = i < domain.size() ? separator_at(domain, i) : 0;
        if (i < domain.size() && sep == 0) {
            ++i;
            continue;
        }
        std::string_view label = domain.substr(start, i - start);
        bool ok = true;
        if (is_ascii(label) && !has_alabel_prefix(label)) {
            // UTS #46 maps an ASCII label that is no A-label to its lower case and nothing else.
            for (char c : label) out += ascii_lower(c);
        } else if (is_ascii(label)) {
            ok = check_alabel(label, out);
        } else {
            ok = label_to_ascii(label, out);
        }
        if (!ok) {
            return std::unexpected(Errc::invalid_domain);
        }
        if (i >= domain.size()) break;
        out += '.';
        i += sep;
        start = i;
    }
    if (out.empty()) return std::unexpected(Errc::invalid_domain);
    return out;
}

std::expected<Host, Errc> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::unexpected(Errc::invalid_ipv6);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(address.error());
        std::string text = "[";
        text += serialize_ipv6(*address);
        text += ']';
        return Host{HostKind::ipv6, std::move(text)};
    }
    if (!special) {
        if (input.empty()) return Host{HostKind::empty, {}};
        return parse_opaque_host(input);
    }
    std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected(Errc::forbidden_host_code_point);
    if (ends_in_a_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return Host{HostKind::ipv4, serialize_ipv4(*v4)};
    }
    return Host{HostKind::domain, std::move(*ascii)};
}

std::expected<std::uint32_t, Errc> parse_ipv4(std::string_view input) {
    if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto end = input.find('.', start);
        if (end == std::string_view::npos) end = input.size();
        if (count == 4) return std::unexpected(Errc::invalid_ipv4);
        auto n = parse_ipv4_number(input.substr(start, end - start));
        if (!n) return std::unexpected(n.error());
        numbers[count++] = *n;
        if (end == input.size()) break;
        start = end + 1;
    }
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return std::unexpected(Errc::invalid_ipv4);
    std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(Errc::invalid_ipv4);
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0) out += '.';
    }
    return out;
}

std::expected<std::array<std::uint16_t, 8>, Errc> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    const auto fail = std::unexpected(Errc::invalid_ipv6);
    std::size_t piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail;
        p += 2;
        compress = static_cast<int>(++piece);
    }
    while (at(p) != -1) {
        if (piece == 8) return fail;
        if (at(p) == ':') {
            if (compress != -1) return fail;
            ++p;
            compress = static_cast<int>(++piece);
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && is_ascii_hex(in[p])) {
            value = value * 16 + static_cast<unsigned>(text::hex_digit_value(in[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail;
            p -= length;
            if (piece > 6) return fail;
            int seen = 0;
            while (at(p) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return fail;
                }
                if (at(p) == -1 || !is_ascii_digit(in[p])) return fail;
                while (at(p) != -1 && is_ascii_digit(in[p])) {
                    int number = in[p] - '0';
                    if (v4 == -1) v4 = number;
                    else if (v4 == 0) return fail;
                    else v4 = v4 * 10 + number;
                    if (v4 > 255) return fail;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return fail;
        } else if (at(p) != -1) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        std::size_t swaps = piece - static_cast<std::size_t>(compress);
        std::size_t i = 7;
        while (i != 0 && swaps > 0) {
            std::swap(address[i], address[static_cast<std::size_t>(compress) + swaps - 1]);
            --i;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    int compress = -1, best = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        std::uint16_t v = address[static_cast<std::size_t>(i)];
        if (ignore0 && v == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned digit = (v >> shift) & 15U;
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    return out;
}

}  // namespace tavrel::core::url
