#include "core/url/form_params.hpp"

#include <algorithm>

#include "core/url/percent.hpp"

namespace tavrel::core::url {
namespace {

// "+" as a space, percent escapes decoded, ill-formed UTF-8 replaced.
std::string decode_component(std::string_view text) {
    std::string plus_free;
    if (text.find('+') != std::string_view::npos) {
        plus_free.assign(text);
        std::replace(plus_free.begin(), plus_free.end(), '+', ' ');
        text = plus_free;
    }
    std::string bytes = percent_decode(text);
    std::string repaired;
    if (replace_invalid_utf8(bytes, repaired)) return repaired;
    return bytes;
}

// Reads one code point of UTF-8 at `i` (leniently: a stray byte stands for itself) and yields it
// as one or two UTF-16 code units.
struct Utf16Reader {
    std::string_view s;
    std::size_t i = 0;
    unsigned pending = 0;  // a low surrogate still to be returned, or 0

    bool done() const { return pending == 0 && i >= s.size(); }
    unsigned next() {
        if (pending != 0) {
            unsigned u = pending;
            pending = 0;
            return u;
        }
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned c = b(i);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > s.size()) n = 1;
        unsigned cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            pending = 0xDC00 + (cp & 0x3FF);
            return 0xD800 + (cp >> 10);
        }
        return cp;
    }
};

bool utf16_less(std::string_view a, std::string_view b) {
    Utf16Reader ra{a}, rb{b};
    while (!ra.done() && !rb.done()) {
        unsigned x = ra.next(), y = rb.next();
        if (x != y) return x < y;
    }
    return ra.done() && !rb.done();
}

}  // namespace

FormParams FormParams::parse(std::string_view input) {
    FormParams out;
    std::size_t start = 0;
    while (start <= input.size()) {
        auto end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        out.list_.push_back({decode_component(name), decode_component(value)});
    }
    return out;
}

std::string FormParams::serialize() const {
    std::string out;
    for (const auto& p : list_) {
        if (&p != &list_.front()) out += '&';
        form_urlencode_into(out, p.name);
        out += '=';
        form_urlencode_into(out, p.value);
    }
    return out;
}

void FormParams::append(std::string_view name, std::string_view value) {
    list_.push_back({std::string(name), std::string(value)});
}

void FormParams::set(std::string_view name, std::string_view value) {
    auto first = std::find_if(list_.begin(), list_.end(), [&](const FormParam& p) { return p.name == name; });
    if (first == list_.end()) {
        append(name, value);
        return;
    }
    first->value.assign(value);
    list_.erase(std::remove_if(first + 1, list_.end(), [&](const FormParam& p) { return p.name == name; }),
                list_.end());
}

void FormParams::remove(std::string_view name) {
    std::erase_if(list_, [&](const FormParam& p) { return p.name == name; });
}

void FormParams::remove(std::string_view name, std::string_view value) {
    std::erase_if(list_, [&](const FormParam& p) { return p.name == name && p.value == value; });
}

std::optional<std::string_view> FormParams::get(std::string_view name) const {
    for (const auto& p : list_)
        if (p.name == name) return std::string_view(p.value);
    return std::nullopt;
}

std::vector<std::string_view> FormParams::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& p : list_)
        if (p.name == name) out.emplace_back(p.value);
    return out;
}

bool FormParams::has(std::string_view name) const { return get(name).has_value(); }

void FormParams::sort() {
    std::stable_sort(list_.begin(), list_.end(),
                     [](const FormParam& a, const FormParam& b) { return utf16_less(a.name, b.name); });
}

}  // namespace tavrel::core::url
