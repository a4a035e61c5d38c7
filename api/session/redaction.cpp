#include "api/session/redaction.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

#include "core/text/secret_forms.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::session {

namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Ordinary text that a secret happens to share a part with ("password", "PostgreSQL",
// "db.internal:5432" in a Host header) is no part of a key: a part found in `text[start, end)` is
// shown when it stands as a whole word of the text (no ASCII letter or digit just before or after
// it) and reads as words: runs of letters and runs of digits, each two apart joined by one of
// " . - : / _ @", where no letter touches a digit, and each run of letters reads as a word (split
// where a lower-case letter meets an upper-case one, each piece with a vowel ("y" counts) among
// its first four letters when it has more than three, and no more than four consonants in a row;
// a piece of three letters or fewer only first or in capitals).
// A value found whole is never shown so, nor a part of a secret that itself reads as words from end
// to end (a pass phrase): there the words are the secret. Everything else a part is found in stays hidden: a digit
// inside a word ("Passw0rd"), a mark outside that set, a non-ASCII byte, an escape, letters no word
// is made of ("kqzvtmbx").
bool is_ascii_alnum(unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; }

bool reads_as_a_word(std::string_view w) {
    auto vowel = [](char c) {
        return std::string_view("aeiouy").find(static_cast<char>(c | 0x20)) != std::string_view::npos;
    };
    std::size_t from = 0;
    while (from < w.size()) {
        std::size_t to = from + 1;
        // "Postgre" + "SQL", "pass" + "Word": a lower-case letter followed by an upper-case one
        // begins a new piece.
        while (to < w.size() && !(std::islower(static_cast<unsigned char>(w[to - 1])) &&
                                  std::isupper(static_cast<unsigned char>(w[to]))))
            ++to;
        const auto piece = w.substr(from, to - from);
        const bool first = from == 0;
        from = to;
        // A short piece reads as a word only at the start of the run ("i" + "Phone", "mac" +
        // "OS") or in capitals ("Postgre" + "SQL"): short pieces in mixed case one after another
        // ("x" + "Qz" + "Wk" + "Pm" + "R") are how a random key reads, not a word.
        if (piece.size() <= 3) {
            if (first) continue;
            if (std::all_of(piece.begin(), piece.end(),
                            [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
                continue;
            return false;
        }
        bool early_vowel = false;
        for (std::size_t i = 0; i < 4; ++i) early_vowel = early_vowel || vowel(piece[i]);
        if (!early_vowel) return false;
        std::size_t run = 0;
        for (char c : piece) {
            run = vowel(c) ? 0 : run + 1;
            if (run > 4) return false;
        }
    }
    return true;
}

bool reads_as_words(std::string_view text, std::size_t start, std::size_t end) {
    if (start >= end || end > text.size()) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    if (start > 0 && is_ascii_alnum(b[start - 1])) return false;
    if (end < text.size() && is_ascii_alnum(b[end])) return false;
    const auto part = text.substr(start, end - start);
    auto joiner = [](char c) {
        return c == ' ' || c == '.' || c == '-' || c == ':' || c == '/' || c == '_' || c == '@';
    };
    std::size_t i = 0;
    bool any_letter = false;
    while (i < part.size()) {
        const auto c = static_cast<unsigned char>(part[i]);
        std::size_t j = i;
        if (std::isdigit(c) && c < 0x80) {
            while (j < part.size() && std::isdigit(static_cast<unsigned char>(part[j]))) ++j;
        } else if (std::isalpha(c) && c < 0x80) {
            while (j < part.size() && std::isalpha(static_cast<unsigned char>(part[j])) &&
                   static_cast<unsigned char>(part[j]) < 0x80)
                ++j;
            if (!reads_as_a_word(part.substr(i, j - i))) return false;
            any_letter = true;
        } else {
            return false;
        }
        i = j;
        if (i == part.size()) break;
        const auto next = static_cast<unsigned char>(part[i]);
        // Letters straight after digits or the other way round: no word.
        if (is_ascii_alnum(next)) return false;
        if (!joiner(part[i])) return false;
        ++i;
        if (i == part.size() || !is_ascii_alnum(static_cast<unsigned char>(part[i]))) return false;
    }
    return any_letter || part.find_first_of(".:") != std::string_view::npos;
}

// What both streams compare: ASCII letters in lower case, "-" as "+" and "_" as "/" (so the
// URL-safe Base64 alphabet reads as the standard one).
unsigned char fold(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    if (c == '-') return '+';
    if (c == '_') return '/';
    return c;
}

// A listed value as the streams read it: folded, blanks left out.
std::string normalized(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value)
        if (!is_blank(c)) out += static_cast<char>(fold(c));
    return out;
}

// A value that folds to fewer bytes than this would hide ordinary text: such a value (one of
// four characters with blanks inside, "a  b") is found only as it stands, byte for byte.
constexpr std::size_t kMinNormalized = 3;

void sort_longest_first(RedactionList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

// ---- the decoding stream

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `n` hex digits at `at`, or none.
std::optional<std::uint32_t> hex_at(std::string_view t, std::size_t at, std::size_t n) {
    if (at + n > t.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const int d = hex_digit(t[at + k]);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// One step of the decoding stream: the bytes the text at a place stands for (none for a blank or
// a break) and how many bytes of the text that was.
struct Decoded {
    std::size_t consumed = 1;
    std::uint8_t count = 0;
    std::array<unsigned char, 4> bytes{};
};

Decoded skip(std::size_t consumed) { return Decoded{consumed, 0, {}}; }

Decoded byte_of(std::size_t consumed, std::uint32_t b) {
    Decoded d{consumed, 1, {}};
    d.bytes[0] = static_cast<unsigned char>(b);
    if (is_blank(d.bytes[0])) d.count = 0;
    return d;
}

Decoded code_point_of(std::size_t consumed, std::uint32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) return byte_of(consumed, cp);
    std::string utf8;
    text::append_utf8(utf8, static_cast<char32_t>(cp));
    Decoded d{consumed, static_cast<std::uint8_t>(utf8.size()), {}};
    std::copy(utf8.begin(), utf8.end(), d.bytes.begin());
    return d;
}

struct Entity {
    std::string_view name;
    char32_t cp;
};
// The named references escapers write for ASCII marks, and a few more.
constexpr Entity kEntities[] = {{"amp", '&'},    {"lt", '<'},     {"gt", '>'},     {"quot", '"'},    {"apos", '\''},
                                {"sol", '/'},    {"bsol", '\\'},  {"plus", '+'},   {"equals", '='},  {"colon", ':'},
                                {"semi", ';'},   {"comma", ','},  {"period", '.'}, {"excl", '!'},    {"quest", '?'},
                                {"num", '#'},    {"dollar", '$'}, {"percnt", '%'}, {"commat", '@'},  {"lpar", '('},
                                {"rpar", ')'},   {"lsqb", '['},   {"rsqb", ']'},   {"lbrack", '['},  {"rbrack", ']'},
                                {"lcub", '{'},   {"rcub", '}'},   {"lbrace", '{'}, {"rbrace", '}'},  {"verbar", '|'},
                                {"vert", '|'},   {"grave", '`'},  {"hat", '^'},    {"ast", '*'},     {"midast", '*'},
                                {"lowbar", '_'}, {"nbsp", 0xA0},  {"tab", '\t'},   {"newline", '\n'}};

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

Decoded decode_entity(std::string_view t, std::size_t i) {
    // "&#38;", "&#x26;" (the ";" may be missing, as browsers allow), or "&name;".
    if (i + 1 < t.size() && t[i + 1] == '#') {
        const bool hex = i + 2 < t.size() && (t[i + 2] == 'x' || t[i + 2] == 'X');
        std::size_t at = i + (hex ? 3 : 2);
        std::uint32_t cp = 0;
        std::size_t digits = 0;
        for (; at < t.size() && digits < (hex ? 6u : 7u); ++at, ++digits) {
            const int d = hex ? hex_digit(t[at]) : (t[at] >= '0' && t[at] <= '9' ? t[at] - '0' : -1);
            if (d < 0) break;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (digits == 0) return byte_of(1, '&');
        if (at < t.size() && t[at] == ';') ++at;
        return code_point_of(at - i, cp);
    }
    std::size_t at = i + 1;
    while (at < t.size() && at - i <= 8 && ((t[at] >= 'a' && t[at] <= 'z') || (t[at] >= 'A' && t[at] <= 'Z'))) ++at;
    if (at < t.size() && t[at] == ';' && at > i + 1) {
        const auto name = t.substr(i + 1, at - i - 1);
        for (const auto& e : kEntities)
            if (iequals_ascii(name, e.name)) return code_point_of(at + 1 - i, e.cp);
    }
    return byte_of(1, '&');
}

Decoded decode_backslash(std::string_view t, std::size_t i) {
    if (i + 1 >= t.size()) return byte_of(1, '\\');
    switch (t[i + 1]) {
        case 'u': {
            if (i + 2 < t.size() && t[i + 2] == '{') {
                std::size_t at = i + 3;
                std::uint32_t cp = 0;
                while (at < t.size() && at - i - 3 < 6 && hex_digit(t[at]) >= 0)
                    cp = (cp << 4) | static_cast<std::uint32_t>(hex_digit(t[at++]));
                if (at > i + 3 && at < t.size() && t[at] == '}') return code_point_of(at + 1 - i, cp);
                return byte_of(1, '\\');
            }
            const auto unit = hex_at(t, i + 2, 4);
            if (!unit) return byte_of(1, '\\');
            if (*unit >= 0xD800 && *unit < 0xDC00 && i + 7 < t.size() && t[i + 6] == '\\' && t[i + 7] == 'u')
                if (const auto low = hex_at(t, i + 8, 4); low && *low >= 0xDC00 && *low <= 0xDFFF)
                    return code_point_of(12, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
            return code_point_of(6, *unit);
        }
        case 'x':
            if (const auto b = hex_at(t, i + 2, 2)) return byte_of(4, *b);
            return byte_of(1, '\\');
        case '"':
        case '\\':
        case '/':
        case '\'': return byte_of(2, static_cast<unsigned char>(t[i + 1]));
        case 'b': return byte_of(2, 0x08);
        case 'f': return byte_of(2, 0x0C);
        case 'n':
        case 'r':
        case 't': return skip(2);
        default: return byte_of(1, '\\');
    }
}

// "<br>", "<br/>", "<br />" in any case: the length, or 0.
std::size_t line_break_tag(std::string_view t, std::size_t i) {
    if (i + 3 >= t.size() || fold(static_cast<unsigned char>(t[i + 1])) != 'b' ||
        fold(static_cast<unsigned char>(t[i + 2])) != 'r')
        return 0;
    std::size_t at = i + 3;
    while (at < t.size() && t[at] == ' ') ++at;
    if (at < t.size() && t[at] == '/') ++at;
    return at < t.size() && t[at] == '>' ? at + 1 - i : 0;
}

Decoded decode_at(std::string_view t, std::size_t i) {
    const auto c = static_cast<unsigned char>(t[i]);
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '+': return skip(1);  // a "+" of a form body is a space
        case '%':
            if (const auto b = hex_at(t, i + 1, 2)) {
                // Encoded twice, as a server writes back what came encoded.
                if (*b == 0x25)
                    if (const auto again = hex_at(t, i + 3, 2)) return byte_of(5, *again);
                return byte_of(3, *b);
            }
            return byte_of(1, c);
        case '\\': return decode_backslash(t, i);
        case '&': return decode_entity(t, i);
        case '<':
            if (const auto n = line_break_tag(t, i)) return skip(n);
            return byte_of(1, c);
        case '=':  // a quoted-printable soft break
            if (i + 1 < t.size() && t[i + 1] == '\n') return skip(2);
            if (i + 2 < t.size() && t[i + 1] == '\r' && t[i + 2] == '\n') return skip(3);
            return byte_of(1, c);
        default: return byte_of(1, c);
    }
}

// A byte both streams read the same way.
bool is_plain(unsigned char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '+':
        case '%':
        case '\\':
        case '&':
        case '<':
        case '=': return false;
        default: return true;
    }
}

}  // namespace

void add_agent_redaction(RedactionList& list, std::string_view value, std::string_view replacement,
                         std::size_t min_chars, Pieces pieces) {
    const std::string_view secret = text::trim(value);
    if (secret.empty() || text::utf8_char_count(secret) < min_chars) return;
    for (const auto& r : list)
        if (r.value == secret) return;
    const auto had = list.size();
    const bool parts = pieces == Pieces::too;
    for (auto& f : text::echo_forms(secret))
        list.push_back({std::move(f.text), std::string(replacement), parts ? f.piece : 0});
    list.push_back({std::string(secret), std::string(replacement), parts ? text::secret_piece_bytes(secret) : 0});
    // The list is already in order: the new entries are sorted and merged in, the old ones first
    // among equal lengths.
    const auto longer = [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); };
    const auto old_end = list.begin() + static_cast<std::ptrdiff_t>(had);
    if (!std::is_sorted(list.begin(), old_end, longer)) return sort_longest_first(list);
    std::stable_sort(old_end, list.end(), longer);
    std::inplace_merge(list.begin(), old_end, list.end(), longer);
}

void merge_missing_redactions(RedactionList& list, const RedactionList& more) {
    const auto had = list.size();
    for (const auto& r : more) {
        bool present = false;
        for (std::size_t i = 0; i < had && !present; ++i) {
            present = list[i].value == r.value;
            // The entry there keeps its replacement; its parts are hidden if either list hides them.
            if (present) list[i].piece = std::max(list[i].piece, r.piece);
        }
        if (!present) list.push_back(r);
    }
    sort_longest_first(list);
}

bool is_sensitive_header(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kNames = {
        "authorization", "proxy-authorization", "cookie",       "set-cookie",     "apikey",
        "api-key",       "x-api-key",           "x-auth-token", "x-access-token", "x-csrf-token",
        "x-xsrf-token",  "x-amz-security-token"};
    for (auto n : kNames) {
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == n[i];
        }
        if (same) return true;
    }
    return false;
}

bool holds_variable_reference(std::string_view text) {
    const auto open = text.find("{{");
    return open != std::string_view::npos && text.find("}}", open + 2) != std::string_view::npos;
}

void for_each_literal_run(std::string_view text, const std::function<void(std::string_view)>& f) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto open = text.find("{{", at);
        const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            f(text.substr(at));
            return;
        }
        if (open > at) f(text.substr(at, open - at));
        at = close + 2;
    }
}

void add_header_redactions(RedactionList& list, const std::vector<std::pair<std::string, std::string>>& headers,
                           std::size_t whole_min_chars) {
    for (const auto& [name, value] : headers) {
        if (!is_sensitive_header(name)) continue;
        add_agent_redaction(list, value, bullets, whole_min_chars, Pieces::whole_only);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            if (i < value.size() && value[i] != ' ' && value[i] != ',' && value[i] != ';') continue;
            std::string_view piece(value.data() + start, i - start);
            if (auto eq = piece.find('='); eq != std::string_view::npos) piece = piece.substr(eq + 1);
            add_agent_redaction(list, piece, bullets, fragment_min_chars);
            start = i + 1;
        }
    }
}

// Two automata over the listed values as the streams read them. The values found whole (those
// without pieces) share an Aho–Corasick trie: the root's moves are a full table, deeper nodes keep
// a child list and a failure link, `dict` links chain the nodes that end a value. The values with
// pieces share one suffix automaton of all of them joined by a separator no text holds: reading a
// stream, it keeps the longest end of the text read that occurs in some value, and each state knows
// the least length from which what it stands for counts as a piece (`thr`) and of which value.
struct Redactor::Impl {
    struct Node {
        std::int32_t first = -1;  // first child
        std::int32_t next = -1;   // next sibling
        std::int32_t fail = 0;
        std::int32_t dict = -1;     // nearest node on the failure chain that ends a value
        std::int32_t pattern = -1;  // the first listed value ending here
        std::uint32_t depth = 0;
        std::int32_t table = -1;  // once built, a full table of the children of a node with many
        unsigned char byte = 0;
    };
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint16_t kSeparator = 256;
    struct State {
        std::uint32_t len = 0;
        std::int32_t link = -1;
        std::int32_t first = -1;  // first edge
        std::uint32_t thr = kNone;
        std::int32_t rep = -1;       // the listed value whose replacement stands in
        std::int32_t anc = -1;       // nearest state up the links that is a piece in full
        std::int32_t dense = -1;     // a full table of its moves, for a state with many
        std::uint32_t moves_at = 0;  // once built: its moves, side by side in `moves`
        std::uint32_t moves_n = 0;
    };
    struct Move {
        std::int32_t to = -1;
        std::uint32_t sym = 0;
    };
    struct Edge {
        std::int32_t to = -1;
        std::int32_t next = -1;
        std::uint16_t sym = 0;
    };

    RedactionList list;
    // Per entry: a value of its replacement reads as words from end to end (a pass phrase, "under
    // requests/"). Such a secret's word parts are parts of the secret, hidden wherever they stand.
    std::vector<char> wordy;
    std::size_t longest = 0;
    std::vector<Node> nodes;
    std::array<std::int32_t, 256> root{};  // 0: no child, the automaton stays at the root
    std::vector<State> states;
    std::vector<Edge> edges;
    std::vector<std::int32_t> dense;  // `kStride` moves per table
    std::vector<Move> moves;
    std::array<std::int32_t, 257> sam_root{};
    std::size_t ring_size = 1;  // a power of two above the longest value read

    // ---- Aho–Corasick

    std::vector<std::int32_t> tables;  // 256 children per table

    std::int32_t child(std::int32_t n, unsigned char c) const {
        if (n == 0) return root[c] != 0 ? root[c] : -1;
        if (const auto t = nodes[n].table; t >= 0) return tables[static_cast<std::size_t>(t) * 256 + c];
        for (auto m = nodes[n].first; m >= 0; m = nodes[m].next)
            if (nodes[m].byte == c) return m;
        return -1;
    }

    // The nodes near the root have many children, and a stream falls back to them all the time.
    void make_tables() {
        constexpr std::size_t kMany = 8;
        for (std::size_t n = 1; n < nodes.size(); ++n) {
            std::size_t children = 0;
            for (auto m = nodes[n].first; m >= 0 && children <= kMany; m = nodes[m].next) ++children;
            if (children <= kMany) continue;
            const auto at = tables.size();
            tables.resize(at + 256, -1);
            for (auto m = nodes[n].first; m >= 0; m = nodes[m].next) tables[at + nodes[m].byte] = m;
            nodes[n].table = static_cast<std::int32_t>(at / 256);
        }
    }

    std::int32_t step(std::int32_t n, unsigned char c) const {
        for (;;) {
            if (n == 0) return root[c];
            if (auto m = child(n, c); m >= 0) return m;
            n = nodes[n].fail;
        }
    }

    void add_whole(std::string_view v, std::int32_t p) {
        std::int32_t n = 0;
        for (unsigned char c : v) {
            auto m = child(n, c);
            if (m < 0) {
                m = static_cast<std::int32_t>(nodes.size());
                Node fresh;
                fresh.depth = nodes[n].depth + 1;
                fresh.byte = c;
                fresh.next = nodes[n].first;
                nodes.push_back(fresh);
                nodes[n].first = m;
                if (n == 0) root[c] = m;
            }
            n = m;
        }
        if (nodes[n].pattern < 0) nodes[n].pattern = p;
    }

    void link_whole() {
        // Breadth first: failure links, then the dictionary links.
        std::vector<std::int32_t> queue;
        queue.reserve(nodes.size());
        for (auto m = nodes[0].first; m >= 0; m = nodes[m].next) {
            nodes[m].fail = 0;
            queue.push_back(m);
        }
        for (std::size_t qi = 0; qi < queue.size(); ++qi) {
            const auto n = queue[qi];
            const auto f = nodes[n].fail;
            nodes[n].dict = nodes[f].pattern >= 0 ? f : nodes[f].dict;
            for (auto m = nodes[n].first; m >= 0; m = nodes[m].next) {
                nodes[m].fail = step(f, nodes[m].byte);
                queue.push_back(m);
            }
        }
    }

    // ---- the suffix automaton

    // A state keeps its moves in a short list while it has few; past `kMany` (the states near the
    // root, which the building walks and a stream falls back to all the time) in a full table.
    static constexpr std::size_t kStride = 257;
    static constexpr std::uint32_t kMany = 8;

    std::int32_t go(std::int32_t p, std::uint16_t c) const {
        if (p == 0) return sam_root[c];
        const auto& s = states[p];
        if (s.dense >= 0) return dense[static_cast<std::size_t>(s.dense) * kStride + c];
        for (auto e = s.first; e >= 0; e = edges[e].next)
            if (edges[e].sym == c) return edges[e].to;
        return -1;
    }

    void make_dense(std::int32_t p) {
        const auto at = dense.size();
        dense.resize(at + kStride, -1);
        for (auto e = states[p].first; e >= 0; e = edges[e].next) dense[at + edges[e].sym] = edges[e].to;
        states[p].dense = static_cast<std::int32_t>(at / kStride);
        states[p].first = -1;
    }

    void set_go(std::int32_t p, std::uint16_t c, std::int32_t to) {
        if (p == 0) {
            sam_root[c] = to;
            return;
        }
        auto& s = states[p];
        if (s.dense >= 0) {
            dense[static_cast<std::size_t>(s.dense) * kStride + c] = to;
            return;
        }
        for (auto e = s.first; e >= 0; e = edges[e].next)
            if (edges[e].sym == c) {
                edges[e].to = to;
                return;
            }
        edges.push_back({to, s.first, c});
        s.first = static_cast<std::int32_t>(edges.size() - 1);
        if (++s.moves_n > kMany) make_dense(p);
    }

    // Reading a stream: a state's moves lie side by side, or in its full table.
    std::int32_t next_of(std::int32_t p, unsigned char c) const {
        if (p == 0) return sam_root[c];
        const auto& s = states[p];
        if (s.dense >= 0) return dense[static_cast<std::size_t>(s.dense) * kStride + c];
        const auto* m = moves.data() + s.moves_at;
        for (std::uint32_t k = 0; k < s.moves_n; ++k)
            if (m[k].sym == c) return m[k].to;
        return -1;
    }

    void pack_moves() {
        moves.reserve(edges.size());
        for (std::size_t q = 1; q < states.size(); ++q) {
            auto& s = states[q];
            s.moves_at = static_cast<std::uint32_t>(moves.size());
            if (s.dense < 0)
                for (auto e = s.first; e >= 0; e = edges[e].next)
                    if (edges[e].sym != kSeparator) moves.push_back({edges[e].to, edges[e].sym});
            s.moves_n = static_cast<std::uint32_t>(moves.size()) - s.moves_at;
        }
        edges.clear();
        edges.shrink_to_fit();
    }

    std::int32_t extend(std::int32_t last, std::uint16_t c, std::uint32_t thr, std::int32_t rep) {
        const auto cur = static_cast<std::int32_t>(states.size());
        states.push_back({states[last].len + 1, -1, -1, thr, rep, -1});
        auto p = last;
        while (p != -1 && go(p, c) < 0) {
            set_go(p, c, cur);
            p = states[p].link;
        }
        if (p == -1) {
            states[cur].link = 0;
            return cur;
        }
        const auto q = go(p, c);
        if (states[p].len + 1 == states[q].len) {
            states[cur].link = q;
            return cur;
        }
        const auto clone = static_cast<std::int32_t>(states.size());
        states.push_back({states[p].len + 1, states[q].link, -1, kNone, -1, -1});
        if (states[q].dense >= 0) {
            const auto from = static_cast<std::size_t>(states[q].dense) * kStride;
            const auto at = dense.size();
            dense.resize(at + kStride);
            std::copy_n(dense.begin() + static_cast<std::ptrdiff_t>(from), kStride,
                        dense.begin() + static_cast<std::ptrdiff_t>(at));
            states[clone].dense = static_cast<std::int32_t>(at / kStride);
        } else {
            for (auto e = states[q].first; e >= 0;) {
                const auto sym = edges[e].sym;
                const auto to = edges[e].to;
                e = edges[e].next;
                edges.push_back({to, states[clone].first, sym});
                states[clone].first = static_cast<std::int32_t>(edges.size() - 1);
            }
            states[clone].moves_n = states[q].moves_n;
        }
        while (p != -1 && go(p, c) == q) {
            set_go(p, c, clone);
            p = states[p].link;
        }
        states[q].link = clone;
        states[cur].link = clone;
        return cur;
    }

    void make_grams(const std::vector<std::string>& forms) {
        std::size_t total = 0, least = std::numeric_limits<std::size_t>::max();
        for (std::size_t p = 0; p < list.size(); ++p) {
            if (list[p].piece == 0 || forms[p].size() < kMinNormalized) continue;
            total += forms[p].size();
            least = std::min(least, std::min(list[p].piece, forms[p].size()));
        }
        gated = least >= kGram;
        if (!gated) return;
        // About 16 bits per eight bytes held: a look at text far from every value rarely says maybe.
        std::size_t bits = 4096;
        while (bits < 16 * total) bits <<= 1;
        gram_shift = 64 - static_cast<std::uint32_t>(std::countr_zero(bits));
        grams.assign(bits / 64, 0);
        for (std::size_t p = 0; p < list.size(); ++p) {
            if (list[p].piece == 0 || forms[p].size() < kMinNormalized) continue;
            std::uint64_t last8 = 0;
            for (std::size_t i = 0; i < forms[p].size(); ++i) {
                last8 = (last8 << 8) | static_cast<unsigned char>(forms[p][i]);
                if (i + 1 < kGram) continue;
                const auto b = gram_bit(last8);
                grams[b >> 6] |= std::uint64_t{1} << (b & 63);
            }
        }
    }

    void link_pieces() {
        // Each state stands for text found in the values its end positions lie in: the least `thr`
        // of those (the first listed among equals) comes up from the longer states, then each
        // state learns its nearest shorter state that is a piece in full.
        std::uint32_t deepest = 0;
        for (const auto& s : states) deepest = std::max(deepest, s.len);
        std::vector<std::uint32_t> count(deepest + 2, 0);
        for (const auto& s : states) ++count[s.len];
        for (std::uint32_t l = 1; l <= deepest; ++l) count[l] += count[l - 1];
        std::vector<std::int32_t> by_len(states.size());
        for (auto q = static_cast<std::int32_t>(states.size()) - 1; q >= 0; --q) by_len[--count[states[q].len]] = q;
        for (auto it = by_len.rbegin(); it != by_len.rend(); ++it) {
            const auto q = *it;
            const auto p = states[q].link;
            if (p < 0) continue;
            auto& up = states[p];
            const auto& s = states[q];
            if (s.thr < up.thr || (s.thr == up.thr && s.rep >= 0 && (up.rep < 0 || s.rep < up.rep))) {
                up.thr = s.thr;
                up.rep = s.rep;
            }
        }
        for (const auto q : by_len) {
            const auto p = states[q].link;
            if (p < 0) continue;
            states[q].anc = (p != 0 && states[p].thr <= states[p].len) ? p : states[p].anc;
        }
    }

    // Values too short once folded, found only as they stand.
    std::vector<std::int32_t> literal;

    void build() {
        wordy.assign(list.size(), 0);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The marks around it ("under requests/") do not make a phrase a key.
            const std::string_view v = list[i].value;
            std::size_t from = 0, to = v.size();
            while (from < to && !is_ascii_alnum(static_cast<unsigned char>(v[from]))) ++from;
            while (to > from && !is_ascii_alnum(static_cast<unsigned char>(v[to - 1]))) --to;
            if (!reads_as_words(v, from, to)) continue;
            for (std::size_t j = 0; j < list.size(); ++j)
                if (list[j].replacement == list[i].replacement) wordy[j] = 1;
        }
        literal.clear();
        nodes.clear();
        nodes.emplace_back();
        root.fill(0);
        states.clear();
        edges.clear();
        sam_root.fill(-1);
        states.push_back({});
        std::size_t whole_bytes = 1, piece_bytes = 1, read_longest = 0;
        std::vector<std::string> forms(list.size());
        for (std::size_t p = 0; p < list.size(); ++p) {
            longest = std::max(longest, list[p].value.size());
            forms[p] = normalized(list[p].value);
            if (forms[p].size() < kMinNormalized) {
                if (!list[p].value.empty()) literal.push_back(static_cast<std::int32_t>(p));
                continue;
            }
            read_longest = std::max(read_longest, forms[p].size());
            (list[p].piece > 0 ? piece_bytes : whole_bytes) += forms[p].size();
        }
        nodes.reserve(whole_bytes);
        states.reserve(2 * piece_bytes);
        edges.reserve(3 * piece_bytes);
        std::int32_t last = 0;
        for (std::size_t p = 0; p < list.size(); ++p) {
            const auto& v = forms[p];
            if (v.size() < kMinNormalized) continue;
            const auto index = static_cast<std::int32_t>(p);
            if (list[p].piece == 0) {
                add_whole(v, index);
                continue;
            }
            const auto thr = static_cast<std::uint32_t>(std::min(list[p].piece, v.size()));
            if (last != 0) last = extend(last, kSeparator, kNone, -1);
            for (unsigned char c : v) last = extend(last, c, thr, index);
        }
        if (states.size() > 1) {
            link_pieces();
            pack_moves();
            make_grams(forms);
        }
        if (nodes.size() > 1) {
            link_whole();
            make_tables();
        }
        ring_size = 1;
        while (ring_size < read_longest + 1) ring_size <<= 1;
    }

    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;  // one past
        std::int32_t pattern = -1;
    };

    // One stream: where each automaton stands, and the places of the last bytes read (a ring), so
    // a find of n bytes knows where it began.
    // One stream: where each automaton stands, the last eight bytes read, and the places of the
    // last bytes read (a ring), so a find of n bytes knows where it began. The suffix automaton
    // is walked only from where the last eight bytes may lie in a value (`grams`) until what is
    // read no longer does: a piece is eight bytes or more, so text far from any value costs one
    // look at the table.
    struct Track {
        std::int32_t ac = 0;
        std::int32_t sam = 0;
        std::uint32_t len = 0;
        bool walking = false;
        std::uint64_t last8 = 0;
        std::size_t read = 0;
        std::vector<std::size_t> places;
        std::vector<Match> pieces;  // overlapping finds already joined
        bool same_as(const Track& o) const {
            return ac == o.ac && sam == o.sam && len == o.len && walking == o.walking && last8 == o.last8;
        }
    };

    static constexpr std::size_t kGram = 8;
    std::vector<std::uint64_t> grams;  // a bit per hash of eight bytes some value holds
    std::uint32_t gram_shift = 64;
    bool gated = false;  // every piece is `kGram` bytes or more: walk only near one

    std::size_t gram_bit(std::uint64_t last8) const {
        return static_cast<std::size_t>((last8 * 0x9E3779B97F4A7C15ull) >> gram_shift);
    }
    bool may_hold(std::uint64_t last8) const {
        const auto b = gram_bit(last8);
        return (grams[b >> 6] >> (b & 63)) & 1u;
    }

    void sam_step(Track& t, unsigned char c) const {
        auto q = t.sam;
        auto len = t.len;
        auto next = next_of(q, c);
        while (next < 0 && q != 0) {
            q = states[q].link;
            len = states[q].len;
            next = next_of(q, c);
        }
        t.sam = next < 0 ? 0 : next;
        t.len = next < 0 ? 0 : len + 1;
    }

    void feed(Track& t, unsigned char c, std::size_t start, std::size_t end, std::vector<Match>& whole) const {
        const std::size_t mask = ring_size - 1;
        t.places[t.read++ & mask] = start;
        t.last8 = (t.last8 << 8) | c;
        if (nodes.size() > 1) {
            t.ac = step(t.ac, c);
            for (auto m = nodes[t.ac].pattern >= 0 ? t.ac : nodes[t.ac].dict; m >= 0; m = nodes[m].dict)
                whole.push_back({t.places[(t.read - nodes[m].depth) & mask], end, nodes[m].pattern});
        }
        if (states.size() <= 1) return;
        if (gated) {
            const bool near = t.read >= kGram && may_hold(t.last8);
            if (!t.walking) {
                if (!near) return;
                // Start over from the eight bytes read: no piece ended before them.
                t.walking = true;
                t.sam = 0;
                t.len = 0;
                for (std::size_t k = kGram - 1; k >= 1; --k)
                    sam_step(t, static_cast<unsigned char>(t.last8 >> (8 * k)));
            } else if (!near && t.len < kGram) {
                t.walking = false;
                t.sam = 0;
                t.len = 0;
                return;
            }
        }
        auto q = t.sam;
        auto len = t.len;
        auto next = next_of(q, c);
        while (next < 0 && q != 0) {
            q = states[q].link;
            len = states[q].len;
            next = next_of(q, c);
        }
        if (next < 0) {
            t.sam = 0;
            t.len = 0;
            return;
        }
        t.sam = next;
        t.len = len + 1;
        const auto& s = states[next];
        std::uint32_t got = 0;
        std::int32_t rep = -1;
        if (s.thr <= t.len) {
            got = t.len;
            rep = s.rep;
        } else if (s.anc >= 0) {
            got = states[s.anc].len;
            rep = states[s.anc].rep;
        }
        if (got == 0) return;
        const Match m{t.places[(t.read - got) & mask], end, rep};
        if (!t.pieces.empty() && m.start < t.pieces.back().end && m.start >= t.pieces.back().start)
            t.pieces.back().end = std::max(t.pieces.back().end, m.end);
        else t.pieces.push_back(m);
    }

    // Where each value too short once folded stands in the text, byte for byte.
    void find_literal(std::string_view text, std::vector<Match>& whole) const {
        for (const auto p : literal) {
            const std::string_view v = list[static_cast<std::size_t>(p)].value;
            for (auto at = text.find(v); at != std::string_view::npos; at = text.find(v, at + 1))
                whole.push_back({at, at + v.size(), p});
        }
    }

    // The spans to replace, left to right without overlaps. Whole values: at each place the
    // leftmost occurrence wins, the longest there, then the one listed first. Pieces, and whatever
    // overlaps them, are joined into one span with the replacement of its leftmost find.
    std::vector<Match> find(std::string_view text) const {
        if (nodes.size() <= 1 && states.size() <= 1 && literal.empty()) return {};
        Track r, d;
        r.places.resize(ring_size);
        d.places.resize(ring_size);
        std::vector<Match> whole;
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t mask = ring_size - 1;
        std::size_t d_next = 0;  // the decoding stream has read the text up to here
        bool same = true;        // both streams stand in the same place
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = data[i];
            const bool d_free = i >= d_next;
            if (same && d_free && is_plain(c)) {
                feed(r, fold(c), i, i + 1, whole);
                d.ac = r.ac;
                d.sam = r.sam;
                d.len = r.len;
                d.walking = r.walking;
                d.last8 = r.last8;
                d.places[d.read++ & mask] = i;
                d_next = i + 1;
                continue;
            }
            if (!is_blank(c)) feed(r, fold(c), i, i + 1, whole);
            if (d_free) {
                const auto dec = decode_at(text, i);
                d_next = i + dec.consumed;
                for (std::uint8_t k = 0; k < dec.count; ++k) feed(d, fold(dec.bytes[k]), i, d_next, whole);
            }
            same = r.same_as(d);
        }
        find_literal(text, whole);
        // A value found whole is hidden whatever it reads as; only a part of one may be honest text.
        const auto honest = [&](const Match& m) {
            const auto p = static_cast<std::size_t>(m.pattern);
            return m.end - m.start < list[p].value.size() && !wordy[p] && reads_as_words(text, m.start, m.end);
        };
        std::erase_if(r.pieces, honest);
        std::erase_if(d.pieces, honest);
        if (whole.empty() && r.pieces.empty() && d.pieces.empty()) return {};
        std::vector<Match> spans;
        if (!whole.empty()) {
            std::sort(whole.begin(), whole.end(), [](const Match& a, const Match& b) {
                if (a.start != b.start) return a.start < b.start;
                if (a.end != b.end) return a.end > b.end;
                return a.pattern < b.pattern;
            });
            std::size_t floor = 0;
            for (const auto& m : whole) {
                if (m.start < floor) continue;
                spans.push_back(m);
                floor = m.end;
            }
        }
        if (r.pieces.empty() && d.pieces.empty()) return spans;
        spans.insert(spans.end(), r.pieces.begin(), r.pieces.end());
        spans.insert(spans.end(), d.pieces.begin(), d.pieces.end());
        std::sort(spans.begin(), spans.end(), [](const Match& a, const Match& b) {
            if (a.start != b.start) return a.start < b.start;
            return a.end > b.end;
        });
        std::vector<Match> out;
        for (const auto& m : spans) {
            if (!out.empty() && m.start < out.back().end) out.back().end = std::max(out.back().end, m.end);
            else out.push_back(m);
        }
        return out;
    }
};

// An empty list makes no automaton: the tables of one are a block large enough that allocating
// it costs the allocator a sweep of its small free chunks, on every send of an agent.
Redactor::Redactor() = default;
Redactor::Redactor(RedactionList list) {
    if (list.empty()) return;
    impl_ = std::make_unique<Impl>();
    impl_->list = std::move(list);
    impl_->build();
}
Redactor::~Redactor() = default;
Redactor::Redactor(Redactor&&) noexcept = default;
Redactor& Redactor::operator=(Redactor&&) noexcept = default;

bool Redactor::empty() const { return !impl_ || impl_->list.empty(); }
std::size_t Redactor::longest() const { return impl_ ? impl_->longest : 0; }
const RedactionList& Redactor::list() const {
    static const RedactionList none;
    return impl_ ? impl_->list : none;
}

std::optional<std::string> Redactor::redact_or_keep(std::string_view text) const {
    if (!impl_) return std::nullopt;
    const auto matches = impl_->find(text);
    if (matches.empty()) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (const auto& m : matches) {
        out.append(text.substr(from, m.start - from));
        out += impl_->list[static_cast<std::size_t>(m.pattern)].replacement;
        from = m.end;
    }
    out.append(text.substr(from));
    return out;
}

std::string Redactor::redact_text(std::string_view text) const {
    auto r = redact_or_keep(text);
    return r ? std::move(*r) : std::string(text);
}

bool Redactor::occurs_in(std::string_view text) const { return impl_ && !impl_->find(text).empty(); }

Json Redactor::redact_json(const Json& value) const {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (auto r = redact_or_keep(s)) return Json(std::move(*r));
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& v : value) out.push_back(redact_json(v));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[redact_text(it.key())] = redact_json(it.value());
        return out;
    }
    return value;
}

std::vector<std::string> Redactor::redact_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) const {
    std::vector<std::string> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers)
        out.push_back(name + ": " + (is_sensitive_header(name) ? std::string(bullets) : redact_text(value)));
    return out;
}

std::string redact_cut_body(const Redactor& r, std::string_view kept) {
    // As many bytes as the longest value has, line breaks not counted: a value split across lines
    // is longer in the text than in the list.
    std::size_t drop = r.longest();
    std::size_t end = kept.size();
    for (; end > 0 && drop > 0; --end)
        if (!is_line_break(kept[end - 1])) --drop;
    auto body = kept.substr(0, end);
    body = body.substr(0, text::utf8_boundary_at_most(body, body.size()));
    return r.redact_text(body);
}

}  // namespace tavrel::api::session
