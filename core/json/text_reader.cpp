#include "core/json/text_reader.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/describe.hpp"
#include "core/text/decimal.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";

bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

TextPos TextReader::pos_of(std::size_t index) const {
    // Only called on errors: a scan is fine.
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
        if (s_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    return {line, static_cast<std::uint32_t>(index - line_start)};
}

int TextReader::peek_ws() {
    while (i_ < s_.size() && is_ws(static_cast<unsigned char>(s_[i_]))) ++i_;
    return peek();
}

ReadResult<void> TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
        const char c = s_[i_++];
        if (c != expected) return std::unexpected(error("expected ident"));
    }
    return {};
}

ReadResult<void> TextReader::parse_null() {
    eat();
    return parse_ident("ull");
}

ReadResult<bool> TextReader::parse_bool() {
    const bool t = peek() == 't';
    eat();
    if (auto r = parse_ident(t ? "rue" : "alse"); !r) return std::unexpected(r.error());
    return t;
}

ReadResult<Number> TextReader::parse_number() {
    const std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
    const char first = s_[i_++];
    if (first < '0' || first > '9') return std::unexpected(error("invalid number"));
    bool overflow = false;
    std::uint64_t mant = static_cast<std::uint64_t>(first - '0');
    if (first == '0') {
        if (int c = peek(); c >= '0' && c <= '9') return std::unexpected(peek_error("invalid number"));
    } else {
        while (true) {
            const int c = peek();
            if (c < '0' || c > '9') break;
            eat();
            const auto d = static_cast<std::uint64_t>(c - '0');
            if (!overflow) {
                if (mant > (UINT64_MAX - d) / 10) overflow = true;
                else mant = mant * 10 + d;
            }
        }
    }
    bool is_float = overflow;
    if (peek() == '.') {
        is_float = true;
        eat();
        bool digit = false;
        while (peek() >= '0' && peek() <= '9') {
            eat();
            digit = true;
        }
        if (!digit) {
            if (peek() < 0) return std::unexpected(peek_error(std::string(kEofValue)));
            return std::unexpected(peek_error("invalid number"));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
        const char c = s_[i_++];
        if (c < '0' || c > '9') return std::unexpected(error("invalid number"));
        while (peek() >= '0' && peek() <= '9') eat();
    }
    Number n;
    if (!is_float) {
        if (!negative) {
            n.kind = Number::Kind::u64;
            n.u = mant;
            return n;
        }
        if (mant == 0) {  // "-0" is the float -0.0
            n.kind = Number::Kind::f64;
            n.f = -0.0;
            return n;
        }
        if (mant <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            n.kind = Number::Kind::i64;
            n.i = static_cast<std::int64_t>(0 - mant);
            return n;
        }
    }
    const char* b = s_.data() + start;
    const char* e = s_.data() + i_;
    double v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec == std::errc::result_out_of_range) {
        std::string copy(b, e);
        v = text::strtod_c(copy.c_str());
        if (std::abs(v) == HUGE_VAL) return std::unexpected(error("number out of range"));
    }
    n.kind = Number::Kind::f64;
    n.f = v;
    return n;
}

ReadResult<std::uint16_t> TextReader::hex4() {
    if (i_ + 4 > s_.size()) {
        i_ = s_.size();
        return std::unexpected(error(std::string(kEofString)));
    }
    std::uint16_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = s_[i_++];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::unexpected(error("invalid escape"));
        v = static_cast<std::uint16_t>(v * 16 + d);
    }
    return v;
}

ReadResult<void> TextReader::parse_escape(std::string& out) {
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
    const char c = s_[i_++];
    switch (c) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return std::unexpected(error("invalid escape"));
    }
    auto n1 = hex4();
    if (!n1) return std::unexpected(n1.error());
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
        append_utf8(out, *n1);
        return {};
    }
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
    if (s_[i_] != '\\') {
        ++i_;
        return std::unexpected(error("unexpected end of hex escape"));
    }
    ++i_;
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
    if (s_[i_] != 'u') {
        ++i_;
        return std::unexpected(error("unexpected end of hex escape"));
    }
    ++i_;
    auto n2 = hex4();
    if (!n2) return std::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    const std::uint32_t cp =
        0x10000 + ((static_cast<std::uint32_t>(*n1) - 0xD800) << 10) + (static_cast<std::uint32_t>(*n2) - 0xDC00);
    append_utf8(out, cp);
    return {};
}

ReadResult<void> TextReader::parse_string(std::string& out) {
    out.clear();
    eat();  // the opening quote
    std::size_t run = i_;
    while (true) {
        // Fast path over plain ASCII bytes.
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++i_;
        }
        if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            out.append(s_.substr(run, i_ - run));
            ++i_;
            return {};
        }
        if (c == '\\') {
            out.append(s_.substr(run, i_ - run));
            ++i_;
            if (auto r = parse_escape(out); !r) return r;
            run = i_;
            continue;
        }
        if (c >= 0x80) {
            const auto len = text::utf8_sequence_length(s_, i_);
            if (len == 0) {
                ++i_;
                return std::unexpected(error("invalid unicode code point"));
            }
            i_ += len;
            continue;
        }
        ++i_;
        return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

ReadResult<void> TextReader::enter() {
    if (remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    --remaining_depth_;
    eat();
    return {};
}

ReadResult<bool> TextReader::seq_has_next(bool& first) {
    const int c = peek_ws();
    if (c < 0) return std::unexpected(peek_error(std::string(kEofList)));
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    eat();
    const int d = peek_ws();
    if (d == ']') return std::unexpected(peek_error("trailing comma"));
    if (d < 0) return std::unexpected(peek_error(std::string(kEofValue)));
    return true;
}

ReadResult<void> TextReader::seq_end() {
    const int c = peek_ws();
    if (c == ']') {
        eat();
        leave();
        return {};
    }
    if (c == ',') {
        eat();
        if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
        return std::unexpected(peek_error("trailing characters"));
    }
    if (c < 0) return std::unexpected(peek_error(std::string(kEofList)));
    return std::unexpected(peek_error("trailing characters"));
}

ReadResult<bool> TextReader::map_next_key(bool& first, std::string& key) {
    int c = peek_ws();
    if (c == '}') return false;
    if (c < 0) return std::unexpected(peek_error(std::string(kEofObject)));
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error("expected `,` or `}`"));
    }
    if (c == '"') {
        if (auto r = parse_string(key); !r) return std::unexpected(r.error());
        return true;
    }
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
    return std::unexpected(peek_error("key must be a string"));
}

ReadResult<void> TextReader::map_colon() {
    const int c = peek_ws();
    if (c == ':') {
        eat();
        return {};
    }
    if (c < 0) return std::unexpected(peek_error(std::string(kEofObject)));
    return std::unexpected(peek_error("expected `:`"));
}

ReadResult<void> TextReader::map_end() {
    const int c = peek_ws();
    if (c == '}') {
        eat();
        leave();
        return {};
    }
    if (c == ',') return std::unexpected(peek_error("trailing comma"));
    if (c < 0) return std::unexpected(peek_error(std::string(kEofObject)));
    return std::unexpected(peek_error("trailing characters"));
}

ReadResult<void> TextReader::finish() {
    if (peek_ws() >= 0) return std::unexpected(peek_error("trailing characters"));
    return {};
}

ReadResult<void> TextReader::skip_value() {
    // Iterative, so skipping never recurses however deep the input nests.
    std::vector<char> stack;
    std::string scratch;
    while (true) {
        const int c = peek_ws();
        if (c < 0) return std::unexpected(peek_error(std::string(kEofValue)));
        bool opened = false;
        switch (c) {
            case 'n':
                if (auto r = parse_null(); !r) return r;
                break;
            case 't':
            case 'f':
                if (auto r = parse_bool(); !r) return std::unexpected(r.error());
                break;
            case '"':
                if (auto r = parse_string(scratch); !r) return r;
                break;
            case '[':
            case '{':
                eat();
                stack.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    if (auto r = parse_number(); !r) return std::unexpected(r.error());
                    break;
                }
                return std::unexpected(peek_error("expected value"));
        }
        // After a value (or an opening bracket): close what ends here, then position at the
        // next value to read.
        bool accept_comma = !opened;
        while (true) {
            if (stack.empty()) return {};
            const char frame = stack.back();
            const int d = peek_ws();
            if (d < 0) return std::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
            if ((frame == '[' && d == ']') || (frame == '{' && d == '}')) {
                eat();
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (accept_comma) {
                if (d != ',')
                    return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
                eat();
                const int e = peek_ws();
                if ((frame == '[' && e == ']') || (frame == '{' && e == '}'))
                    return std::unexpected(peek_error("trailing comma"));
            }
            break;
        }
        if (stack.back() == '{') {
            const int k = peek_ws();
            if (k < 0) return std::unexpected(peek_error(std::string(kEofObject)));
            if (k != '"') return std::unexpected(peek_error("key must be a string"));
            if (auto r = parse_string(scratch); !r) return r;
            if (auto r = map_colon(); !r) return r;
        }
    }
}

ReadResult<std::string> TextReader::describe_here() {
    const int c = peek_ws();
    switch (c) {
        case -1: return std::unexpected(peek_error(std::string(kEofValue)));
        case 'n':
            if (auto r = parse_null(); !r) return std::unexpected(r.error());
            return std::string("null");
        case 't':
        case 'f': {
            auto r = parse_bool();
            if (!r) return std::unexpected(r.error());
            return std::string(*r ? "boolean `true`" : "boolean `false`");
        }
        case '"': {
            std::string s;
            if (auto r = parse_string(s); !r) return std::unexpected(r.error());
            return debug_string(s);
        }
        case '[': return std::string("sequence");
        case '{': return std::string("map");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = parse_number();
                if (!n) return std::unexpected(n.error());
                switch (n->kind) {
                    case Number::Kind::u64: return describe_uint(n->u);
                    case Number::Kind::i64: return describe_int(n->i);
                    case Number::Kind::f64: return describe_float(n->f);
                }
            }
            return std::unexpected(peek_error("expected value"));
    }
}

namespace {

std::vector<std::pair<std::string, Json>>& member_stack() {
    thread_local std::vector<std::pair<std::string, Json>> stack;
    return stack;
}

// The members from `base` up make the object (the caller drops them from the stack after). A
// repeated key keeps its first place and takes the last value.
Json object_from_members(std::vector<std::pair<std::string, Json>>& stack, std::size_t base) {
    const std::span members(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    Json obj = Json::object();
    auto& map = obj.get_ref<Json::object_t&>();
    map.reserve(members.size());  // no reallocation below: the index keeps views of the keys
    constexpr std::size_t linear_lookup_max = 16;
    if (members.size() <= linear_lookup_max) {
        for (auto& [k, v] : members) {
            auto it = map.find(k);
            if (it != map.end()) it->second = std::move(v);
            else map.Container::emplace_back(std::move(k), std::move(v));
        }
        return obj;
    }
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(members.size());
    for (auto& [k, v] : members) {
        if (auto it = index.find(k); it != index.end()) {
            map.Container::operator[](it->second).second = std::move(v);
            continue;
        }
        map.Container::emplace_back(std::move(k), std::move(v));
        index.emplace(map.Container::back().first, map.size() - 1);
    }
    return obj;
}

ReadResult<Json> parse_value_impl(TextReader& r) {
    const int c = r.peek_ws();
    switch (c) {
        case -1: return std::unexpected(r.peek_error(std::string(kEofValue)));
        case 'n':
            if (auto e = r.parse_null(); !e) return std::unexpected(e.error());
            return Json(nullptr);
        case 't':
        case 'f': {
            auto b = r.parse_bool();
            if (!b) return std::unexpected(b.error());
            return Json(*b);
        }
        case '"': {
            std::string s;
            if (auto e = r.parse_string(s); !e) return std::unexpected(e.error());
            return Json(std::move(s));
        }
        case '[': {
            if (auto e = r.enter(); !e) return std::unexpected(e.error());
            Json arr = Json::array();
            bool first = true;
            while (true) {
                auto more = r.seq_has_next(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                auto v = parse_value_impl(r);
                if (!v) return v;
                arr.push_back(std::move(*v));
            }
            if (auto e = r.seq_end(); !e) return std::unexpected(e.error());
            return arr;
        }
        case '{': {
            if (auto e = r.enter(); !e) return std::unexpected(e.error());
            // Members gather on one stack of movable pairs shared by every level: the object's
            // own entries have const keys, so growing it in place would copy every value read
            // so far, subtrees and all.
            auto& members = member_stack();
            const std::size_t base = members.size();
            struct Unwind {
                std::vector<std::pair<std::string, Json>>& stack;
                std::size_t base;
                ~Unwind() {
                    stack.resize(base);
                    // The outermost object lets go of a large stack: threads keep nothing big.
                    if (base == 0 && stack.capacity() > 4096) std::vector<std::pair<std::string, Json>>().swap(stack);
                }
            } unwind{members, base};
            bool first = true;
            std::string key;
            while (true) {
                auto more = r.map_next_key(first, key);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                if (auto e = r.map_colon(); !e) return std::unexpected(e.error());
                auto v = parse_value_impl(r);
                if (!v) return v;
                members.emplace_back(std::move(key), std::move(*v));
                key = std::string();
            }
            if (auto e = r.map_end(); !e) return std::unexpected(e.error());
            return object_from_members(members, base);
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = r.parse_number();
                if (!n) return std::unexpected(n.error());
                switch (n->kind) {
                    case Number::Kind::u64: return Json(n->u);
                    case Number::Kind::i64: return Json(n->i);
                    case Number::Kind::f64: return Json(n->f);
                }
            }
            return std::unexpected(r.peek_error("expected value"));
    }
}

}  // namespace

ReadResult<Json> read_value(TextReader& r) { return parse_value_impl(r); }

ReadResult<Json> parse_json(std::string_view text) {
    TextReader r(text, max_value_depth);
    auto v = read_value(r);
    if (!v) return v;
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return v;
}

}  // namespace tavrel::core::json
