#include "core/text/secret_forms.hpp"

#include <algorithm>
#include <limits>

#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "core/url/percent.hpp"

namespace tavrel::core::text {

namespace {

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The byte length of each character of `s` (a byte that starts no well-formed sequence counts as
// a character of one byte).
std::vector<std::size_t> char_lengths(std::string_view s) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto len = utf8_sequence_length(s, i);
        out.push_back(len == 0 ? 1 : len);
        i += out.back();
    }
    return out;
}

// The least sum of `k` consecutive values, each mapped by `f`; 0 when there are fewer than `k`.
template <class F>
std::size_t least_window(const std::vector<std::size_t>& lengths, std::size_t k, F f) {
    if (lengths.size() < k) return 0;
    std::size_t sum = 0;
    for (std::size_t i = 0; i < k; ++i) sum += f(i);
    std::size_t best = sum;
    for (std::size_t i = k; i < lengths.size(); ++i) {
        sum = sum + f(i) - f(i - k);
        best = std::min(best, sum);
    }
    return best;
}

std::string hex_form(std::string_view s, bool lower, std::string_view between) {
    const char* hex = lower ? kLower : kUpper;
    std::string out;
    out.reserve(s.size() * (2 + between.size()));
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i > 0) out += between;
        const auto c = static_cast<unsigned char>(s[i]);
        out += hex[c >> 4];
        out += hex[c & 15];
    }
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

void append_u_escape(std::string& out, char32_t cp) {
    auto unit = [&](unsigned v) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kLower[(v >> shift) & 15];
    };
    if (cp >= 0x10000) {
        const auto v = static_cast<unsigned>(cp - 0x10000);
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
    } else {
        unit(static_cast<unsigned>(cp));
    }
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

// The Base64 characters that `piece_chars` bytes fix at any offset.
constexpr std::size_t kBase64Piece = (8 * piece_chars) / 6;

class Forms {
public:
    explicit Forms(std::string_view secret) : secret_(secret) {}
    void add(std::string form, std::size_t piece, std::size_t min_len = 1) {
        if (form.size() < min_len || form == secret_) return;
        for (const auto& f : out_)
            if (f.text == form) return;
        out_.push_back({std::move(form), piece});
    }
    std::vector<EchoForm> take() { return std::move(out_); }

private:
    std::string_view secret_;
    std::vector<EchoForm> out_;
};

}  // namespace

std::string json_string_escape(std::string_view s) {
    std::string out;
    for (const char32_t cp : code_points(s)) {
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
        if (cp < 0x20) append_u_escape(out, cp);
        else append_utf8(out, cp);
    }
    return out;
}

std::vector<std::string> send_road_forms(std::string_view secret) {
    std::vector<std::string> out;
    auto add = [&](std::string f) {
        if (f != secret && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
    };
    add(url::form_urlencode(secret));
    add(percent_encode(secret, url::sets::form_urlencoded));
    add(json_string_escape(secret));
    // A value filled into a URL is escaped by the URL parser only where it must be: in the query,
    // in the path.
    add(percent_encode(secret, url::sets::special_query));
    add(percent_encode(secret, url::sets::path));
    return out;
}

std::size_t secret_piece_bytes(std::string_view secret) {
    std::string kept;
    kept.reserve(secret.size());
    for (char c : secret)
        if (!is_blank(static_cast<unsigned char>(c))) kept += c;
    const auto lengths = char_lengths(kept);
    return least_window(lengths, piece_chars, [&](std::size_t i) { return lengths[i]; });
}

std::vector<EchoForm> echo_forms(std::string_view secret) {
    Forms forms(secret);
    const auto lengths = char_lengths(secret);
    const bool pieces = secret_piece_bytes(secret) > 0;
    auto piece_of = [&](auto per_char) {
        return pieces ? least_window(lengths, piece_chars, per_char) : std::size_t{0};
    };

    // The form body's encoding: letters, digits and "*-._" stay, a space is "+", every other byte
    // "%XX".
    std::vector<std::size_t> form_lengths;
    for (std::size_t i = 0, at = 0; i < lengths.size(); at += lengths[i], ++i)
        form_lengths.push_back(url::form_urlencode(secret.substr(at, lengths[i])).size());
    forms.add(url::form_urlencode(secret), piece_of([&](std::size_t i) { return form_lengths[i]; }));

    forms.add(hex_form(secret, true, ""), piece_of([&](std::size_t i) { return 2 * lengths[i]; }));
    const auto colon = piece_of([&](std::size_t i) { return 3 * lengths[i]; });
    forms.add(hex_form(secret, true, ":"), colon > 0 ? colon - 1 : 0);

    // Base64 of the secret and of its hex form, at each byte offset; the URL-safe alphabet is the
    // matcher's to fold onto this one. The hex form's runs count whole only: a part of a value
    // that went through two encodings is too far-fetched to pay for (these runs are the longest
    // forms, and a matcher of parts grows with their length).
    const std::size_t b64_piece = pieces ? kBase64Piece : 0;
    for (std::size_t offset = 0; offset < 3; ++offset)
        forms.add(base64_fixed(secret, offset), b64_piece, base64_run_min_chars);
    for (bool lower : {true, false}) {
        const auto hex = hex_form(secret, lower, "");
        for (std::size_t offset = 0; offset < 3; ++offset)
            forms.add(base64_fixed(hex, offset), 0, base64_run_min_chars);
    }
    return forms.take();
}

}  // namespace tavrel::core::text
