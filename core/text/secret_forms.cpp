#include "core/text/secret_forms.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "core/url/percent.hpp"

namespace tavrel::core::text {

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void append_hex_byte(std::string& out, unsigned char c, bool lower) {
    const char* hex = lower ? kLower : kUpper;
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Percent-encoding as query and form encoders write it: `keep` are the bytes left as they are
// besides letters and digits; a space as "+" or "%20".
std::string percent_form(std::string_view s, std::string_view keep, bool plus, bool lower) {
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (is_alnum(c) || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && plus) {
            out += '+';
        } else {
            out += '%';
            append_hex_byte(out, c, lower);
        }
    }
    return out;
}

// Percent-encoding as a URL parser writes it: controls, the space, non-ASCII bytes and `escaped`
// become "%XX"; every other byte stays.
std::string url_form(std::string_view s, std::string_view escaped, bool lower) {
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || escaped.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            append_hex_byte(out, c, lower);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A percent-encoded text encoded once more: "%" becomes "%25", and with `plus_hex` a "+" becomes
// "%2B".
std::string percent_again(std::string_view s, bool plus_hex) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (char c : s) {
        if (c == '%') out += "%25";
        else if (c == '+' && plus_hex) out += "%2B";
        else out += c;
    }
    return out;
}

std::string hex_form(std::string_view s, bool lower) {
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) append_hex_byte(out, c, lower);
    return out;
}

// The code points of a text; a byte that starts no well-formed sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto len = utf8_sequence_length(s, i);
        if (len == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

struct JsonStyle {
    bool slash = false;  // "/" as "\/" (PHP)
    bool html = false;   // "&", "<", ">", U+2028 and U+2029 as "\u…" (Go, PHP's JSON_HEX_*)
    bool ascii = false;  // every non-ASCII character as "\u…"
    bool every = false;  // every character as "\u…"
    bool upper = false;  // hex digits of "\u…" in upper case
};

void append_u_escape(std::string& out, char32_t cp, bool upper) {
    auto unit = [&](unsigned v) {
        const char* hex = upper ? kUpper : kLower;
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(v >> shift) & 15];
    };
    if (cp >= 0x10000) {
        const auto v = static_cast<unsigned>(cp - 0x10000);
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        unit(static_cast<unsigned>(cp));
    }
}

std::string json_form(const std::vector<char32_t>& cps, JsonStyle st) {
    std::string out;
    for (const char32_t cp : cps) {
        if (st.every) {
            append_u_escape(out, cp, st.upper);
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (cp < 0x20 || (st.ascii && cp >= 0x7F) ||
            (st.html && (cp == '&' || cp == '<' || cp == '>' || cp == 0x2028 || cp == 0x2029)))
            append_u_escape(out, cp, st.upper);
        else if (cp == '/' && st.slash) out += "\\/";
        else append_utf8(out, cp);
    }
    return out;
}

// How one HTML escaper writes the marks it escapes (nothing: the mark stays as it is).
struct HtmlStyle {
    std::string_view amp, lt, gt, quot, apos, slash, plus;
};
// Python's html.escape, lodash and Rails, PHP's htmlspecialchars, OWASP's encoders (either hex
// case), Go's html.EscapeString and html/template, XML's five entities, and text-only escaping.
constexpr std::array<HtmlStyle, 9> kHtmlStyles = {{
    {"&amp;", "&lt;", "&gt;", "&quot;", "&#x27;", {}, {}},
    {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", {}, {}},
    {"&amp;", "&lt;", "&gt;", "&quot;", "&#039;", {}, {}},
    {"&amp;", "&lt;", "&gt;", "&quot;", "&#x27;", "&#x2F;", {}},
    {"&amp;", "&lt;", "&gt;", "&quot;", "&#x27;", "&#x2f;", {}},
    {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;", {}, {}},
    {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;", {}, "&#43;"},
    {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", {}, {}},
    {"&amp;", "&lt;", "&gt;", {}, {}, {}, {}},
}};

std::string html_form(std::string_view s, const HtmlStyle& st) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        std::string_view entity;
        switch (c) {
            case '&': entity = st.amp; break;
            case '<': entity = st.lt; break;
            case '>': entity = st.gt; break;
            case '"': entity = st.quot; break;
            case '\'': entity = st.apos; break;
            case '/': entity = st.slash; break;
            case '+': entity = st.plus; break;
            default: break;
        }
        if (entity.empty()) out += c;
        else out += entity;
    }
    return out;
}

// The Base64 characters that the value alone fixes when it starts `offset` bytes into the
// encoded data: those whose six bits all come from the value.
std::string base64_fixed(std::string_view s, std::size_t offset) {
    std::string data(offset, '\0');
    data.append(s);
    const auto encoded = base64_encode(data);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = (8 * (offset + s.size())) / 6;
    if (end <= first) return {};
    return encoded.substr(first, end - first);
}

class Forms {
public:
    explicit Forms(std::string_view secret) : secret_(secret) {}
    void add(std::string form, std::size_t min_len = 1) {
        if (form.size() < min_len || form == secret_) return;
        if (std::find(out_.begin(), out_.end(), form) != out_.end()) return;
        out_.push_back(std::move(form));
    }
    std::vector<std::string> take() { return std::move(out_); }

private:
    std::string_view secret_;
    std::vector<std::string> out_;
};

}  // namespace

std::string json_string_escape(std::string_view s) { return json_form(code_points(s), JsonStyle{}); }

std::vector<std::string> secret_forms(std::string_view secret, FormBreadth breadth) {
    Forms forms(secret);
    if (breadth == FormBreadth::send_road) {
        forms.add(url::form_urlencode(secret));
        forms.add(percent_encode(secret, url::sets::form_urlencoded));
        forms.add(json_string_escape(secret));
        // A value filled into a URL is escaped by the URL parser only where it must be: in the
        // query, in the path.
        forms.add(percent_encode(secret, url::sets::special_query));
        forms.add(percent_encode(secret, url::sets::path));
        return forms.take();
    }

    // Query and form encoders ("*-._", the URI unreserved "-._~" with or without "/", and
    // JavaScript's encodeURIComponent), a space as "+" or "%20", hex digits in either case; then
    // what URL parsers write: only controls, the space, non-ASCII bytes and a few marks escaped in
    // a query (" # < > '), a path (also ? ` { }) or userinfo.
    std::vector<std::string> upper_case;  // the forms whose escapes are upper case
    for (std::string_view keep :
         {std::string_view("*-._"), std::string_view("-._~"), std::string_view("-._~/"), std::string_view("!'()*-._~")})
        for (bool plus : {true, false})
            for (bool lower : {false, true}) {
                auto f = percent_form(secret, keep, plus, lower);
                if (!lower) upper_case.push_back(f);
                forms.add(std::move(f));
            }
    for (bool lower : {false, true})
        for (std::string_view escaped :
             {std::string_view("\"#<>'"), std::string_view("\"#<>?`{}"), std::string_view("\"#<>?`{}/:;=@[\\]^|")}) {
            auto f = url_form(secret, escaped, lower);
            if (!lower) upper_case.push_back(f);
            forms.add(std::move(f));
        }
    // Encoded twice, as a server encodes a value that came encoded: the escapes' "%" as "%25", a
    // "+" left or escaped too.
    for (const auto& p : upper_case) {
        if (p == secret) continue;
        forms.add(percent_again(p, false));
        forms.add(percent_again(p, true));
    }
    for (bool lower : {true, false}) forms.add(hex_form(secret, lower));

    const auto cps = code_points(secret);
    for (bool slash : {false, true})
        for (bool html : {false, true})
            for (bool ascii : {false, true})
                for (bool upper : {false, true}) forms.add(json_form(cps, JsonStyle{slash, html, ascii, false, upper}));
    for (bool upper : {false, true}) forms.add(json_form(cps, JsonStyle{false, false, false, true, upper}));

    for (const auto& style : kHtmlStyles) forms.add(html_form(secret, style));

    for (std::size_t offset = 0; offset < 3; ++offset) {
        auto standard = base64_fixed(secret, offset);
        auto url_safe = standard;
        std::replace(url_safe.begin(), url_safe.end(), '+', '-');
        std::replace(url_safe.begin(), url_safe.end(), '/', '_');
        forms.add(std::move(standard), base64_run_min_chars);
        forms.add(std::move(url_safe), base64_run_min_chars);
    }
    return forms.take();
}

}  // namespace tavrel::core::text
