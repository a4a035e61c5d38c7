#include "api/agents/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::agents {

namespace {

std::size_t count_chars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto len = text::utf8_sequence_length(s, i);
        i += len == 0 ? 1 : len;
    }
    return n;
}

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Percent-encoding as encoders write it: `keep` are the bytes left as they are besides letters
// and digits; a space as "+" or "%20"; hex digits upper or lower case.
std::string percent_form(std::string_view s, std::string_view keep, bool plus, bool lower) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* hex = lower ? kLower : kUpper;
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (is_alnum(c) || (c != 0 && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else if (c == ' ' && plus) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Percent-encoding as a URL parser writes it: controls, the space, non-ASCII bytes and `escaped`
// become "%XX"; every other byte stays.
std::string url_form(std::string_view s, std::string_view escaped, bool lower) {
    static constexpr char kUpper[] = "0123456789ABCDEF";
    static constexpr char kLower[] = "0123456789abcdef";
    const char* hex = lower ? kLower : kUpper;
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || escaped.find(static_cast<char>(c)) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The text between the quotes of a JSON string, as a writer that escapes only what it must, and
// as one that writes every non-ASCII character as \uXXXX.
std::string json_form(std::string_view s, bool ascii) {
    const std::string quoted = Json(std::string(s)).dump(-1, ' ', ascii, Json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

// The Base64 characters that the value alone fixes when it starts `offset` bytes into the
// encoded data: those whose six bits all come from the value.
std::string base64_fixed(std::string_view s, std::size_t offset) {
    std::string data(offset, '\0');
    data.append(s);
    const auto encoded = text::base64_encode(data);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = (8 * (offset + s.size())) / 6;
    if (end <= first) return {};
    return encoded.substr(first, end - first);
}

void sort_longest_first(RedactionList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

}  // namespace

void add_agent_redaction(RedactionList& list, std::string_view value, std::string_view replacement,
                         std::size_t min_chars) {
    const std::string_view secret = text::trim(value);
    if (secret.empty() || count_chars(secret) < min_chars) return;
    for (const auto& r : list)
        if (r.value == secret) return;
    std::vector<std::string> forms;
    auto add_form = [&](std::string form, std::size_t min_len) {
        if (form.size() < min_len || form == secret) return;
        if (std::find(forms.begin(), forms.end(), form) != forms.end()) return;
        forms.push_back(std::move(form));
    };
    // Query and form encoders ("*-._" or the URI unreserved "-._~", with or without "/"), a space
    // as "+" or "%20", hex digits in either case.
    for (std::string_view keep : {std::string_view("*-._"), std::string_view("-._~"), std::string_view("-._~/")})
        for (bool plus : {true, false})
            for (bool lower : {false, true}) add_form(percent_form(secret, keep, plus, lower), 1);
    // URL parsers leave most characters as they are: only C0 controls, the space, non-ASCII bytes
    // and a few marks are escaped in a query (" # < > '), a path (also ? ` { }) or userinfo.
    for (bool lower : {false, true}) {
        add_form(url_form(secret, "\"#<>'", lower), 1);
        add_form(url_form(secret, "\"#<>?`{}", lower), 1);
        add_form(url_form(secret, "\"#<>?`{}/:;=@[\\]^|", lower), 1);
    }
    add_form(json_form(secret, false), 1);
    add_form(json_form(secret, true), 1);
    for (std::size_t offset = 0; offset < 3; ++offset) {
        auto standard = base64_fixed(secret, offset);
        auto url_safe = standard;
        std::replace(url_safe.begin(), url_safe.end(), '+', '-');
        std::replace(url_safe.begin(), url_safe.end(), '/', '_');
        add_form(std::move(standard), fragment_min_chars);
        add_form(std::move(url_safe), fragment_min_chars);
    }
    for (auto& f : forms) list.push_back({std::move(f), std::string(replacement)});
    list.push_back({std::string(secret), std::string(replacement)});
    sort_longest_first(list);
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
        "authorization", "proxy-authorization", "cookie",       "set-cookie",     "apikey",       "api-key",
        "x-api-key",     "x-auth-token",        "x-access-token", "x-csrf-token", "x-xsrf-token", "x-amz-security-token"};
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
    struct Node {
        std::vector<std::pair<unsigned char, std::int32_t>> next;  // sorted by byte
        std::int32_t fail = 0;
        std::int32_t dict = -1;    // nearest node on the failure chain that ends a value
        std::int32_t pattern = -1;  // the first listed value ending here
        std::uint32_t depth = 0;
    };
    RedactionList list;
    std::vector<Node> nodes;
    std::array<std::int32_t, 256> root{};
    std::size_t longest = 0;

    std::int32_t child(std::int32_t n, unsigned char c) const {
        const auto& nx = nodes[n].next;
        auto it = std::lower_bound(nx.begin(), nx.end(), c,
                                   [](const std::pair<unsigned char, std::int32_t>& p, unsigned char b) { return p.first < b; });
        return it != nx.end() && it->first == c ? it->second : -1;
    }

    std::int32_t step(std::int32_t n, unsigned char c) const {
        for (;;) {
            if (n == 0) return root[c];
            if (auto m = child(n, c); m >= 0) return m;
            n = nodes[n].fail;
        }
    }

    void build() {
        nodes.assign(1, Node{});
        for (std::size_t p = 0; p < list.size(); ++p) {
            const auto& v = list[p].value;
            if (v.empty()) continue;
            longest = std::max(longest, v.size());
            std::int32_t n = 0;
            for (unsigned char c : v) {
                auto m = child(n, c);
                if (m < 0) {
                    m = static_cast<std::int32_t>(nodes.size());
                    Node fresh;
                    fresh.depth = nodes[n].depth + 1;
                    nodes.push_back(std::move(fresh));
                    auto& nx = nodes[n].next;
                    auto at = std::lower_bound(nx.begin(), nx.end(), c,
                                               [](const std::pair<unsigned char, std::int32_t>& q, unsigned char b) {
                                                   return q.first < b;
                                               });
                    nx.insert(at, {c, m});
                }
                n = m;
            }
            if (nodes[n].pattern < 0) nodes[n].pattern = static_cast<std::int32_t>(p);
        }
        root.fill(0);
        for (const auto& [c, m] : nodes[0].next) root[c] = m;
        // Breadth first: failure links, then the dictionary links.
        std::vector<std::int32_t> queue;
        for (const auto& [c, m] : nodes[0].next) {
            nodes[m].fail = 0;
            queue.push_back(m);
        }
        for (std::size_t qi = 0; qi < queue.size(); ++qi) {
            const auto n = queue[qi];
            const auto f = nodes[n].fail;
            nodes[n].dict = nodes[f].pattern >= 0 ? f : nodes[f].dict;
            for (const auto& [c, m] : nodes[n].next) {
                nodes[m].fail = step(f, c);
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
    std::vector<Match> find(std::string_view text) const {
        std::vector<Match> found;
        if (nodes.size() <= 1) return found;
        std::int32_t n = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(text.data());
        for (std::size_t i = 0; i < text.size(); ++i) {
            n = step(n, data[i]);
            for (auto m = nodes[n].pattern >= 0 ? n : nodes[n].dict; m >= 0; m = nodes[m].dict)
                found.push_back({i + 1 - nodes[m].depth, i + 1, nodes[m].pattern});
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

std::vector<std::string> Redactor::redact_headers(const std::vector<std::pair<std::string, std::string>>& headers) const {
    std::vector<std::string> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers)
        out.push_back(name + ": " + (is_sensitive_header(name) ? std::string(bullets) : redact_text(value)));
    return out;
}

std::string redact_cut_body(const Redactor& r, std::string_view kept) {
    const auto drop = r.longest() > 0 ? r.longest() - 1 : 0;
    auto body = kept.substr(0, kept.size() > drop ? kept.size() - drop : 0);
    body = body.substr(0, text::utf8_boundary_at_most(body, body.size()));
    return r.redact_text(body);
}

}  // namespace tavrel::api::agents
