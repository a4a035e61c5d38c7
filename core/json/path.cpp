#include "core/json/path.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <variant>

#include "core/json/describe.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::json {

// ---- the tree

namespace {

constexpr std::int64_t kMaxSafe = 9007199254740991;  // 2^53 - 1

struct Query;
struct Expr;
using QueryPtr = std::shared_ptr<const Query>;
using ExprPtr = std::shared_ptr<const Expr>;

struct NameSel {
    std::string name;
};
struct WildSel {};
struct IndexSel {
    std::int64_t index;
};
struct SliceSel {
    std::optional<std::int64_t> start, end;
    std::int64_t step = 1;
};
struct FilterSel {
    ExprPtr expr;
};
using Selector = std::variant<NameSel, WildSel, IndexSel, SliceSel, FilterSel>;

struct Segment {
    bool descendant = false;
    std::vector<Selector> selectors;
};

struct Query {
    bool relative = false;  // "@" rather than "$"
    std::vector<Segment> segments;

    bool singular() const {
        for (const auto& s : segments) {
            if (s.descendant || s.selectors.size() != 1) return false;
            if (!std::holds_alternative<NameSel>(s.selectors[0]) && !std::holds_alternative<IndexSel>(s.selectors[0]))
                return false;
        }
        return true;
    }
};

enum class Fn : std::uint8_t { length, count, match, search, value };
enum class Cmp : std::uint8_t { eq, ne, lt, le, gt, ge };

// A comparable or function argument: a literal, a query, or a function call.
struct Literal {
    Json value;
};
struct Call {
    Fn fn;
    std::vector<ExprPtr> args;
};
struct Compare {
    Cmp op;
    ExprPtr left, right;
};
struct Not {
    ExprPtr inner;
};
struct Logic {
    bool is_and;
    std::vector<ExprPtr> parts;
};

struct Expr {
    std::variant<Literal, QueryPtr, Call, Compare, Not, Logic> v;
};

}  // namespace

struct JsonPathQuery::Node {
    QueryPtr query;
};

JsonPathQuery::~JsonPathQuery() = default;

// ---- the parser

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool name_first(char c) { return is_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool name_char(char c) { return name_first(c) || is_digit(c); }

enum class Type : std::uint8_t { value, logical, nodes };

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::expected<QueryPtr, std::string> parse_root() {
        if (!eat('$')) return fail("the path must begin with $");
        auto q = query_rest(false);
        if (!q) return std::unexpected(q.error());
        if (i_ != s_.size()) return fail("unexpected text");
        return q;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t nesting_ = 0;

    std::unexpected<std::string> fail(std::string_view what) const {
        if (i_ >= s_.size()) return std::unexpected(fmt::format("{} at the end", what));
        return std::unexpected(fmt::format("{} at position {}", what, i_ + 1));
    }
    bool at_end() const { return i_ >= s_.size(); }
    char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    bool eat(char c) {
        if (peek() != c || at_end()) return false;
        ++i_;
        return true;
    }
    bool eat(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }
    void blanks() {
        while (!at_end() && is_blank(s_[i_])) ++i_;
    }

    // Segments after "$" or "@": each may be preceded by blanks.
    std::expected<QueryPtr, std::string> query_rest(bool relative) {
        auto q = std::make_shared<Query>();
        q->relative = relative;
        for (;;) {
            const auto save = i_;
            blanks();
            if (peek() == '[' || peek() == '.') {
                auto seg = segment();
                if (!seg) return std::unexpected(seg.error());
                q->segments.push_back(std::move(*seg));
                continue;
            }
            i_ = save;
            return q;
        }
    }

    // "[...]", ".name", ".*", or the same after ".." for the descendants.
    std::expected<Segment, std::string> segment() {
        Segment seg;
        if (eat("..")) {
            seg.descendant = true;
            if (peek() == '[') return bracketed(std::move(seg));
        } else if (!eat('.')) {
            return bracketed(std::move(seg));
        }
        if (eat('*')) {
            seg.selectors.emplace_back(WildSel{});
            return seg;
        }
        auto n = shorthand();
        if (!n) return std::unexpected(n.error());
        seg.selectors.emplace_back(NameSel{std::move(*n)});
        return seg;
    }

    std::expected<std::string, std::string> shorthand() {
        if (at_end() || !name_first(peek())) return fail("expected a member name");
        const auto start = i_;
        while (!at_end() && name_char(peek())) ++i_;
        const auto name = s_.substr(start, i_ - start);
        if (!text::is_valid_utf8(name)) return fail("invalid UTF-8 in a member name");
        return std::string(name);
    }

    std::expected<Segment, std::string> bracketed(Segment seg) {
        if (!eat('[')) return fail("expected [");
        for (;;) {
            blanks();
            auto sel = selector();
            if (!sel) return std::unexpected(sel.error());
            seg.selectors.push_back(std::move(*sel));
            blanks();
            if (eat(',')) continue;
            if (eat(']')) return seg;
            return fail("expected , or ]");
        }
    }

    std::expected<Selector, std::string> selector() {
        const char c = peek();
        if (c == '\'' || c == '"') {
            auto s = string_literal();
            if (!s) return std::unexpected(s.error());
            return NameSel{std::move(*s)};
        }
        if (eat('*')) return WildSel{};
        if (eat('?')) {
            blanks();
            if (++nesting_ > max_path_nesting) return fail("the path nests too deeply");
            auto e = logical_or();
            --nesting_;
            if (!e) return std::unexpected(e.error());
            if (auto t = type_of(**e); t == Type::value) return fail("a filter needs a test or a comparison");
            return FilterSel{std::move(*e)};
        }
        if (c == '-' || is_digit(c) || c == ':') {
            std::optional<std::int64_t> first;
            if (c != ':') {
                auto n = integer();
                if (!n) return std::unexpected(n.error());
                first = *n;
            }
            blanks();
            if (peek() != ':') {
                if (!first) return fail("expected an index");
                return IndexSel{*first};
            }
            ++i_;
            SliceSel slice;
            slice.start = first;
            blanks();
            if (peek() == '-' || is_digit(peek())) {
                auto n = integer();
                if (!n) return std::unexpected(n.error());
                slice.end = *n;
                blanks();
            }
            if (eat(':')) {
                blanks();
                if (peek() == '-' || is_digit(peek())) {
                    auto n = integer();
                    if (!n) return std::unexpected(n.error());
                    slice.step = *n;
                }
            }
            return slice;
        }
        return fail("expected a selector");
    }

    // An integer of the standard: no leading zeros, no "-0", within +-(2^53 - 1).
    std::expected<std::int64_t, std::string> integer() {
        const auto start = i_;
        const bool neg = eat('-');
        if (!is_digit(peek())) return fail("expected a digit");
        if (peek() == '0' && (neg || is_digit(peek(1)))) return fail("a number can't start with 0");
        while (is_digit(peek())) ++i_;
        std::int64_t v = 0;
        const auto text = s_.substr(start, i_ - start);
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc{} || v > kMaxSafe || v < -kMaxSafe) {
            i_ = start;
            return fail("the integer is out of range");
        }
        (void)p;
        return v;
    }

    std::expected<std::uint32_t, std::string> hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = peek();
            std::uint32_t d;
            if (is_digit(c)) d = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("expected four hexadecimal digits");
            v = v * 16 + d;
            ++i_;
        }
        return v;
    }

    std::expected<std::string, std::string> string_literal() {
        const char quote = peek();
        ++i_;
        std::string out;
        for (;;) {
            if (at_end()) return fail("unterminated string");
            const char c = s_[i_];
            if (c == quote) {
                ++i_;
                if (!text::is_valid_utf8(out)) return fail("invalid UTF-8 in a string");
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            ++i_;
            const char e = peek();
            ++i_;
            switch (e) {
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case '\'':
                case '"':
                    if (e != quote) return fail("an escape of the other quote");
                    out += e;
                    break;
                case 'u': {
                    auto hi = hex4();
                    if (!hi) return std::unexpected(hi.error());
                    std::uint32_t cp = *hi;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("a lone low surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!eat("\\u")) return fail("a lone high surrogate");
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("a lone high surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                    }
                    append_utf8(out, static_cast<char32_t>(cp));
                    break;
                }
                default: --i_; return fail("an unknown escape");
            }
        }
    }

    // ---- filter expressions

    static Type type_of(const Expr& e) {
        if (std::holds_alternative<Literal>(e.v)) return Type::value;
        if (std::holds_alternative<QueryPtr>(e.v)) return Type::nodes;
        if (const auto* c = std::get_if<Call>(&e.v))
            return c->fn == Fn::match || c->fn == Fn::search ? Type::logical : Type::value;
        return Type::logical;
    }

    // Usable where a single value is compared or passed: a literal, a singular query, a value function.
    static bool value_like(const Expr& e) {
        if (std::holds_alternative<Literal>(e.v)) return true;
        if (const auto* q = std::get_if<QueryPtr>(&e.v)) return (*q)->singular();
        if (std::holds_alternative<Call>(e.v)) return type_of(e) == Type::value;
        return false;
    }

    std::expected<ExprPtr, std::string> logical_or() { return joined(false); }
    std::expected<ExprPtr, std::string> logical_and() { return joined(true); }

    // Operands joined by "&&" (of basic expressions) or "||" (of "&&" groups), "&&" binding tighter.
    std::expected<ExprPtr, std::string> joined(bool is_and) {
        auto operand = [&] { return is_and ? basic() : logical_and(); };
        auto first = operand();
        if (!first) return first;
        std::vector<ExprPtr> parts{*first};
        for (;;) {
            const auto save = i_;
            blanks();
            if (!eat(is_and ? "&&" : "||")) {
                i_ = save;
                break;
            }
            blanks();
            auto next = operand();
            if (!next) return next;
            parts.push_back(*next);
        }
        if (parts.size() == 1) return parts[0];
        return std::make_shared<Expr>(Expr{Logic{is_and, std::move(parts)}});
    }

    std::expected<ExprPtr, std::string> paren() {
        if (++nesting_ > max_path_nesting) return fail("the path nests too deeply");
        ++i_;  // (
        blanks();
        auto inner = logical_or();
        if (!inner) return inner;
        blanks();
        if (!eat(')')) return fail("expected )");
        --nesting_;
        if (type_of(**inner) == Type::value) return fail("expected a test or a comparison");
        return inner;
    }

    std::expected<ExprPtr, std::string> basic() {
        if (eat('!')) {
            blanks();
            std::expected<ExprPtr, std::string> inner = peek() == '(' ? paren() : operand();
            if (!inner) return inner;
            if (type_of(**inner) == Type::value) return fail("! needs a test");
            return std::make_shared<Expr>(Expr{Not{*inner}});
        }
        if (peek() == '(') return paren();
        const auto start = i_;
        auto left = operand();
        if (!left) return left;
        const auto save = i_;
        blanks();
        std::optional<Cmp> op;
        if (eat("==")) op = Cmp::eq;
        else if (eat("!=")) op = Cmp::ne;
        else if (eat("<=")) op = Cmp::le;
        else if (eat(">=")) op = Cmp::ge;
        else if (eat('<')) op = Cmp::lt;
        else if (eat('>')) op = Cmp::gt;
        if (!op) {
            i_ = save;
            if (type_of(**left) == Type::value) {
                i_ = start;
                return fail("a value alone is not a test");
            }
            return left;
        }
        blanks();
        const auto right_at = i_;
        auto right = operand();
        if (!right) return right;
        if (!value_like(**left)) {
            i_ = start;
            return fail("only single values can be compared");
        }
        if (!value_like(**right)) {
            i_ = right_at;
            return fail("only single values can be compared");
        }
        return std::make_shared<Expr>(Expr{Compare{*op, *left, *right}});
    }

    // A literal, a query or a function call.
    std::expected<ExprPtr, std::string> operand() {
        const char c = peek();
        if (c == '@' || c == '$') {
            ++i_;
            if (++nesting_ > max_path_nesting) return fail("the path nests too deeply");
            auto q = query_rest(c == '@');
            --nesting_;
            if (!q) return std::unexpected(q.error());
            return std::make_shared<Expr>(Expr{*q});
        }
        if (c == '\'' || c == '"') {
            auto s = string_literal();
            if (!s) return std::unexpected(s.error());
            return std::make_shared<Expr>(Expr{Literal{Json(std::move(*s))}});
        }
        if (c == '-' || is_digit(c)) return number();
        if (c >= 'a' && c <= 'z') {
            const auto start = i_;
            while (!at_end() && ((peek() >= 'a' && peek() <= 'z') || is_digit(peek()) || peek() == '_')) ++i_;
            const auto word = s_.substr(start, i_ - start);
            if (peek() == '(') return call(word, start);
            if (word == "true") return std::make_shared<Expr>(Expr{Literal{Json(true)}});
            if (word == "false") return std::make_shared<Expr>(Expr{Literal{Json(false)}});
            if (word == "null") return std::make_shared<Expr>(Expr{Literal{Json(nullptr)}});
            i_ = start;
            return fail("expected a value, a query or a function");
        }
        return fail("expected a value, a query or a function");
    }

    std::expected<ExprPtr, std::string> number() {
        const auto start = i_;
        eat('-');
        if (!is_digit(peek())) return fail("expected a digit");
        if (peek() == '0' && is_digit(peek(1))) return fail("a number can't start with 0");
        while (is_digit(peek())) ++i_;
        bool is_int = true;
        if (peek() == '.') {
            is_int = false;
            ++i_;
            if (!is_digit(peek())) return fail("expected a digit");
            while (is_digit(peek())) ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            is_int = false;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!is_digit(peek())) return fail("expected a digit");
            while (is_digit(peek())) ++i_;
        }
        const std::string text(s_.substr(start, i_ - start));
        if (is_int) {
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec == std::errc{} && p == text.data() + text.size())
                return std::make_shared<Expr>(Expr{Literal{Json(v)}});
        }
        double d = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc{} || !std::isfinite(d)) {
            i_ = start;
            return fail("the number is out of range");
        }
        (void)p;
        return std::make_shared<Expr>(Expr{Literal{Json(d)}});
    }

    std::expected<ExprPtr, std::string> call(std::string_view name, std::size_t start) {
        Fn fn;
        std::size_t arity;
        if (name == "length") fn = Fn::length, arity = 1;
        else if (name == "count") fn = Fn::count, arity = 1;
        else if (name == "match") fn = Fn::match, arity = 2;
        else if (name == "search") fn = Fn::search, arity = 2;
        else if (name == "value") fn = Fn::value, arity = 1;
        else {
            i_ = start;
            return fail(fmt::format("unknown function {}()", name));
        }
        if (++nesting_ > max_path_nesting) return fail("the path nests too deeply");
        ++i_;  // (
        Call c{fn, {}};
        blanks();
        if (!eat(')')) {
            for (;;) {
                blanks();
                const auto at = i_;
                auto arg = operand();
                if (!arg) return arg;
                const bool nodes_param = fn == Fn::count || fn == Fn::value;
                const bool ok = nodes_param ? std::holds_alternative<QueryPtr>((*arg)->v) : value_like(**arg);
                if (!ok) {
                    i_ = at;
                    return fail(fmt::format("wrong kind of argument to {}()", name));
                }
                c.args.push_back(*arg);
                blanks();
                if (eat(',')) continue;
                if (eat(')')) break;
                return fail("expected , or )");
            }
        }
        --nesting_;
        if (c.args.size() != arity) {
            i_ = start;
            return fail(fmt::format("{}() takes {} argument{}", name, arity, arity == 1 ? "" : "s"));
        }
        return std::make_shared<Expr>(Expr{std::move(c)});
    }
};

// ---- evaluation

using Nodes = std::vector<const Json*>;

// Every JSON integer (signed or unsigned 64-bit) in one type, so mixed comparisons are exact.
__int128 wide_int(const Json& j) {
    return j.is_number_unsigned() ? static_cast<__int128>(j.get<std::uint64_t>())
                                  : static_cast<__int128>(j.get<std::int64_t>());
}

// A value of a filter: nothing, a JSON value, or a logical result.
struct Val {
    const Json* json = nullptr;  // nothing when null and !owned
    std::optional<Json> owned;
    const Json* get() const { return owned ? &*owned : json; }
};

struct Eval {
    const Json& root;

    Nodes run(const Query& q, const Json& start) const {
        Nodes cur{&start};
        for (const auto& seg : q.segments) {
            Nodes next;
            for (const Json* n : cur) {
                if (seg.descendant) {
                    descend(*n, seg, next);
                } else {
                    for (const auto& sel : seg.selectors) apply(sel, *n, next);
                }
            }
            cur = std::move(next);
        }
        return cur;
    }

    void descend(const Json& n, const Segment& seg, Nodes& out) const {
        // The node and its descendants level by level, each level in document order; no recursion.
        std::vector<const Json*> level{&n};
        for (std::size_t i = 0; i < level.size(); ++i) {
            const Json* d = level[i];
            for (const auto& sel : seg.selectors) apply(sel, *d, out);
            if (d->is_array() || d->is_object())
                for (const auto& v : *d) level.push_back(&v);
        }
    }

    static std::int64_t norm(std::int64_t i, std::int64_t len) { return i >= 0 ? i : len + i; }

    void apply(const Selector& sel, const Json& n, Nodes& out) const {
        if (const auto* name = std::get_if<NameSel>(&sel)) {
            if (!n.is_object()) return;
            if (auto it = n.find(name->name); it != n.end()) out.push_back(&*it);
        } else if (std::holds_alternative<WildSel>(sel)) {
            if (n.is_array() || n.is_object())
                for (const auto& v : n) out.push_back(&v);
        } else if (const auto* idx = std::get_if<IndexSel>(&sel)) {
            if (!n.is_array()) return;
            const auto len = static_cast<std::int64_t>(n.size());
            const auto i = norm(idx->index, len);
            if (i >= 0 && i < len) out.push_back(&n[static_cast<std::size_t>(i)]);
        } else if (const auto* sl = std::get_if<SliceSel>(&sel)) {
            if (!n.is_array() || sl->step == 0) return;
            const auto len = static_cast<std::int64_t>(n.size());
            const auto step = sl->step;
            const auto start = sl->start.value_or(step > 0 ? 0 : len - 1);
            const auto end = sl->end ? *sl->end : (step > 0 ? len : -len - 1);
            const auto ns = norm(start, len), ne = norm(end, len);
            if (step > 0) {
                const auto lo = std::min(std::max(ns, std::int64_t{0}), len);
                const auto hi = std::min(std::max(ne, std::int64_t{0}), len);
                for (auto i = lo; i < hi; i += step) out.push_back(&n[static_cast<std::size_t>(i)]);
            } else {
                const auto hi = std::min(std::max(ns, std::int64_t{-1}), len - 1);
                const auto lo = std::min(std::max(ne, std::int64_t{-1}), len - 1);
                for (auto i = hi; lo < i; i += step) out.push_back(&n[static_cast<std::size_t>(i)]);
            }
        } else if (const auto* f = std::get_if<FilterSel>(&sel)) {
            if (n.is_array()) {
                for (const auto& v : n)
                    if (test(*f->expr, v)) out.push_back(&v);
            } else if (n.is_object()) {
                for (const auto& v : n)
                    if (test(*f->expr, v)) out.push_back(&v);
            }
        }
    }

    Nodes query(const Query& q, const Json& current) const { return run(q, q.relative ? current : root); }

    // The node of a singular query (names and indexes only), or none, found without the node
    // lists of `run`: filters test such queries once per element, so this is their hot path.
    const Json* singular_node(const Query& q, const Json& current) const {
        const Json* n = q.relative ? &current : &root;
        for (const auto& seg : q.segments) {
            if (const auto* name = std::get_if<NameSel>(&seg.selectors[0])) {
                if (!n->is_object()) return nullptr;
                auto it = n->find(name->name);
                if (it == n->end()) return nullptr;
                n = &*it;
            } else {
                if (!n->is_array()) return nullptr;
                const auto len = static_cast<std::int64_t>(n->size());
                const auto i = norm(std::get<IndexSel>(seg.selectors[0]).index, len);
                if (i < 0 || i >= len) return nullptr;
                n = &(*n)[static_cast<std::size_t>(i)];
            }
        }
        return n;
    }

    bool test(const Expr& e, const Json& cur) const {
        if (const auto* q = std::get_if<QueryPtr>(&e.v)) {
            if ((*q)->singular()) return singular_node(**q, cur) != nullptr;
            return !query(**q, cur).empty();
        }
        if (const auto* n = std::get_if<Not>(&e.v)) return !test(*n->inner, cur);
        if (const auto* l = std::get_if<Logic>(&e.v)) {
            for (const auto& p : l->parts) {
                const bool t = test(*p, cur);
                if (l->is_and && !t) return false;
                if (!l->is_and && t) return true;
            }
            return l->is_and;
        }
        if (const auto* c = std::get_if<Compare>(&e.v)) {
            const auto a = value(*c->left, cur), b = value(*c->right, cur);
            return compare(c->op, a.get(), b.get());
        }
        if (const auto* call = std::get_if<Call>(&e.v)) return logical_call(*call, cur);
        return false;
    }

    Val value(const Expr& e, const Json& cur) const {
        if (const auto* l = std::get_if<Literal>(&e.v)) return Val{&l->value, {}};
        if (const auto* q = std::get_if<QueryPtr>(&e.v)) {
            if ((*q)->singular()) return Val{singular_node(**q, cur), {}};
            auto nodes = query(**q, cur);
            return nodes.size() == 1 ? Val{nodes[0], {}} : Val{};
        }
        if (const auto* c = std::get_if<Call>(&e.v)) return value_call(*c, cur);
        return Val{};
    }

    Val value_call(const Call& c, const Json& cur) const {
        switch (c.fn) {
            case Fn::length: {
                const auto v = value(*c.args[0], cur);
                const Json* j = v.get();
                if (!j) return {};
                if (j->is_string()) {
                    const auto& s = j->get_ref<const std::string&>();
                    std::size_t chars = 0;
                    for (unsigned char ch : s)
                        if ((ch & 0xC0) != 0x80) ++chars;
                    return Val{nullptr, Json(chars)};
                }
                if (j->is_array() || j->is_object()) return Val{nullptr, Json(j->size())};
                return {};
            }
            case Fn::count: {
                const auto& q = std::get<QueryPtr>(c.args[0]->v);
                return Val{nullptr, Json(query(*q, cur).size())};
            }
            case Fn::value: {
                const auto& q = std::get<QueryPtr>(c.args[0]->v);
                auto nodes = query(*q, cur);
                return nodes.size() == 1 ? Val{nodes[0], {}} : Val{};
            }
            default: return {};
        }
    }

    bool logical_call(const Call& c, const Json& cur) const {
        const auto a = value(*c.args[0], cur), b = value(*c.args[1], cur);
        const Json *s = a.get(), *p = b.get();
        if (!s || !p || !s->is_string() || !p->is_string()) return false;
        return regex_test(p->get_ref<const std::string&>(), s->get_ref<const std::string&>(), c.fn == Fn::match);
    }

    // I-Regexp on RE2: "." matches any character but line ends, as the standard's dot does.
    static bool regex_test(const std::string& pattern, const std::string& subject, bool whole) {
        std::string p;
        p.reserve(pattern.size() + 8);
        bool in_class = false;
        for (std::size_t k = 0; k < pattern.size(); ++k) {
            const char ch = pattern[k];
            if (ch == '\\' && k + 1 < pattern.size()) {
                p += ch;
                p += pattern[++k];
                continue;
            }
            if (in_class) {
                if (ch == ']') in_class = false;
                p += ch;
            } else if (ch == '[') {
                in_class = true;
                p += ch;
            } else if (ch == '.') {
                p += "[^\\n\\r]";
            } else {
                p += ch;
            }
        }
        RE2::Options opt;
        opt.set_max_mem(path_regex_max_mem);
        opt.set_log_errors(false);
        opt.set_dot_nl(true);
        const RE2 re(whole ? "(?:" + p + ")" : p, opt);
        if (!re.ok()) return false;
        return whole ? RE2::FullMatch(subject, re) : RE2::PartialMatch(subject, re);
    }

    static bool compare(Cmp op, const Json* a, const Json* b) {
        switch (op) {
            case Cmp::eq: return equal(a, b);
            case Cmp::ne: return !equal(a, b);
            case Cmp::lt: return less(a, b);
            case Cmp::le: return less(a, b) || equal(a, b);
            case Cmp::gt: return less(b, a);
            case Cmp::ge: return less(b, a) || equal(a, b);
        }
        return false;
    }
    static bool equal(const Json* a, const Json* b) {
        if (!a || !b) return !a && !b;
        return json_values_equal(*a, *b);
    }
    static bool less(const Json* a, const Json* b) {
        if (!a || !b) return false;
        if (a->is_number() && b->is_number()) return number_less(*a, *b);
        if (a->is_string() && b->is_string())
            return a->get_ref<const std::string&>() < b->get_ref<const std::string&>();
        return false;
    }
    static bool number_less(const Json& a, const Json& b) {
        if (a.is_number_integer() && b.is_number_integer()) return wide_int(a) < wide_int(b);
        return a.get<double>() < b.get<double>();
    }
};

}  // namespace

bool json_values_equal(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_integer() && b.is_number_integer()) return wide_int(a) == wide_int(b);
        return a.get<double>() == b.get<double>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_values_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        constexpr std::size_t linear_lookup_max = 16;  // beyond this, the members by hash
        if (a.size() <= linear_lookup_max) {
            for (const auto& [k, v] : a.items()) {
                auto it = b.find(k);
                if (it == b.end() || !json_values_equal(v, *it)) return false;
            }
            return true;
        }
        std::unordered_map<std::string_view, const Json*> members;
        members.reserve(b.size());
        for (const auto& [k, v] : b.items()) members.emplace(k, &v);
        for (const auto& [k, v] : a.items()) {
            auto it = members.find(k);
            if (it == members.end() || !json_values_equal(v, *it->second)) return false;
        }
        return true;
    }
    return a == b;
}

std::expected<JsonPathQuery, std::string> JsonPathQuery::parse(std::string_view text) {
    Parser p(text);
    auto q = p.parse_root();
    if (!q) return std::unexpected(q.error());
    return JsonPathQuery(std::make_shared<const Node>(Node{std::move(*q)}));
}

std::vector<const Json*> JsonPathQuery::select(const Json& doc) const {
    Eval e{doc};
    return e.run(*root_->query, doc);
}

bool JsonPathQuery::singular() const { return root_->query->singular(); }

namespace {

// Outside quoted names: "*", "?", "..", or "," / ":" inside brackets.
bool can_select_several(std::string_view p) {
    int brackets = 0;
    char quote = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case '\'':
            case '"': quote = c; break;
            case '*':
            case '?': return true;
            case '.':
                if (i + 1 < p.size() && p[i + 1] == '.') return true;
                break;
            case '[': ++brackets; break;
            case ']':
                if (brackets > 0) --brackets;
                break;
            case ',':
            case ':':
                if (brackets > 0) return true;
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

std::expected<JsonPath, std::string> parse_json_path(std::string_view text) {
    const auto t = text::trim(text);
    if (t.empty()) return std::unexpected(std::string(json_path_missing));
    std::string full;
    if (t.front() == '$') full = std::string(t);
    else if (t.front() == '.' || t.front() == '[') full = "$" + std::string(t);
    else full = "$." + std::string(t);
    auto q = JsonPathQuery::parse(full);
    if (!q)
        return std::unexpected(fmt::format("'{}' is not a JSON path ({}); use one like $.items[0].id", t, q.error()));
    const bool several = can_select_several(full);
    return JsonPath{std::move(full), std::move(*q), several};
}

std::optional<Json> select_json_path(const JsonPath& path, const Json& doc) {
    auto nodes = path.query.select(doc);
    if (path.several) {
        Json out = Json::array();
        for (const Json* n : nodes) out.push_back(*n);
        return out;
    }
    if (nodes.empty()) return std::nullopt;
    return *nodes.front();
}

}  // namespace tavrel::core::json
