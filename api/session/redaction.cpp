#include "api/session/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text/secret_forms.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::session {

namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

void sort_longest_first(RedactionList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

}  // namespace

void add_agent_redaction(RedactionList& list, std::string_view value, std::string_view replacement,
                         std::size_t min_chars) {
    const std::string_view secret = text::trim(value);
    if (secret.empty() || text::utf8_char_count(secret) < min_chars) return;
    for (const auto& r : list)
        if (r.value == secret) return;
    const auto had = list.size();
    for (auto& f : text::secret_forms(secret, text::FormBreadth::every))
        list.push_back({std::move(f), std::string(replacement)});
    list.push_back({std::string(secret), std::string(replacement)});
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
        for (std::size_t i = 0; i < had && !present; ++i) present = list[i].value == r.value;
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

void add_header_redactions(RedactionList& list, const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_sensitive_header(name)) continue;
        if (!holds_variable_reference(value)) add_agent_redaction(list, value, bullets, secret_min_chars);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            if (i < value.size() && value[i] != ' ' && value[i] != ',' && value[i] != ';') continue;
            std::string_view piece(value.data() + start, i - start);
            if (auto eq = piece.find('='); eq != std::string_view::npos) piece = piece.substr(eq + 1);
            if (!holds_variable_reference(piece)) add_agent_redaction(list, piece, bullets, fragment_min_chars);
            start = i + 1;
        }
    }
}

// One Aho–Corasick automaton over every listed value. The root's moves are a full table, deeper
// nodes keep sorted child lists and a failure link; `dict` links chain the nodes that end a value.
struct Redactor::Impl {
    // Children are a list through `first` and `next`: no node owns memory of its own, so a list
    // of many long forms compiles without an allocation per byte.
    struct Node {
        std::int32_t first = -1;  // first child
        std::int32_t next = -1;   // next sibling
        std::int32_t fail = 0;
        std::int32_t dict = -1;     // nearest node on the failure chain that ends a value
        std::int32_t pattern = -1;  // the first listed value ending here
        std::uint32_t depth = 0;
        unsigned char byte = 0;
    };
    RedactionList list;
    std::vector<Node> nodes;
    std::array<std::int32_t, 256> root{};  // 0: no child, the automaton stays at the root
    std::size_t longest = 0;
    std::size_t ring_size = 1;  // a power of two above the deepest node

    std::int32_t child(std::int32_t n, unsigned char c) const {
        if (n == 0) return root[c] != 0 ? root[c] : -1;
        for (auto m = nodes[n].first; m >= 0; m = nodes[m].next)
            if (nodes[m].byte == c) return m;
        return -1;
    }

    std::int32_t step(std::int32_t n, unsigned char c) const {
        for (;;) {
            if (n == 0) return root[c];
            if (auto m = child(n, c); m >= 0) return m;
            n = nodes[n].fail;
        }
    }

    void build() {
        std::size_t bytes = 1;
        for (const auto& r : list) bytes += r.value.size();
        nodes.clear();
        nodes.reserve(bytes);
        nodes.emplace_back();
        root.fill(0);
        for (std::size_t p = 0; p < list.size(); ++p) {
            const auto& v = list[p].value;
            longest = std::max(longest, v.size());
            if (std::all_of(v.begin(), v.end(), [](char c) { return is_line_break(c); })) continue;
            std::int32_t n = 0;
            for (unsigned char c : v) {
                if (is_line_break(static_cast<char>(c))) continue;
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
            if (nodes[n].pattern < 0) nodes[n].pattern = static_cast<std::int32_t>(p);
        }
        ring_size = 1;
        while (ring_size < longest + 1) ring_size <<= 1;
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

    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;  // one past
        std::int32_t pattern = -1;
    };

    // The matches to replace, left to right without overlaps: at each place the leftmost
    // occurrence wins, the longest there, then the one listed first.
    // Line breaks are stepped over, so a value that a line break splits (Base64 wrapped at 64 or
    // 76 columns, a long header folded) is found whole; a ring of the places of the last bytes
    // read gives where a match began.
    std::vector<Match> find(std::string_view text) const {
        std::vector<Match> found;
        if (nodes.size() <= 1) return found;
        std::int32_t n = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        std::vector<std::size_t> places(ring_size);
        const std::size_t mask = ring_size - 1;
        std::size_t read = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = data[i];
            if (c == '\n' || c == '\r') continue;
            places[read++ & mask] = i;
            n = step(n, c);
            for (auto m = nodes[n].pattern >= 0 ? n : nodes[n].dict; m >= 0; m = nodes[m].dict)
                found.push_back({places[(read - nodes[m].depth) & mask], i + 1, nodes[m].pattern});
        }
        if (found.empty()) return found;
        std::sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
            if (a.start != b.start) return a.start < b.start;
            if (a.end != b.end) return a.end > b.end;
            return a.pattern < b.pattern;
        });
        std::vector<Match> out;
        std::size_t floor = 0;
        for (const auto& m : found) {
            if (m.start < floor) continue;
            out.push_back(m);
            floor = m.end;
        }
        return out;
    }
};

Redactor::Redactor() : impl_(std::make_unique<Impl>()) { impl_->build(); }
Redactor::Redactor(RedactionList list) : impl_(std::make_unique<Impl>()) {
    impl_->list = std::move(list);
    impl_->build();
}
Redactor::~Redactor() = default;
Redactor::Redactor(Redactor&&) noexcept = default;
Redactor& Redactor::operator=(Redactor&&) noexcept = default;

bool Redactor::empty() const { return impl_->list.empty(); }
std::size_t Redactor::longest() const { return impl_->longest; }
const RedactionList& Redactor::list() const { return impl_->list; }

std::optional<std::string> Redactor::redact_or_keep(std::string_view text) const {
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

bool Redactor::occurs_in(std::string_view text) const { return !impl_->find(text).empty(); }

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
    // The last (longest − 1) bytes that are not line breaks: a value split across lines is
    // longer in the text than in the list.
    std::size_t drop = r.longest() > 0 ? r.longest() - 1 : 0;
    std::size_t end = kept.size();
    for (; end > 0 && drop > 0; --end)
        if (!is_line_break(kept[end - 1])) --drop;
    auto body = kept.substr(0, end);
    body = body.substr(0, text::utf8_boundary_at_most(body, body.size()));
    return r.redact_text(body);
}

}  // namespace tavrel::api::session
