#include "workspace/vars/redaction.hpp"

#include <algorithm>

#include "core/text/base64.hpp"
#include "core/text/secret_forms.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::workspace {

namespace {}  // namespace

void add_redaction(std::vector<Redaction>& out, std::string_view candidate, std::string_view replacement,
                   std::size_t min_chars) {
    const std::string_view secret = text::trim(candidate);
    if (secret.empty() || text::utf8_char_count(secret) < min_chars) return;
    for (const auto& r : out)
        if (r.value == secret) return;
    for (auto& form : text::send_road_forms(secret)) out.push_back({std::move(form), std::string(replacement)});
    out.push_back({std::string(secret), std::string(replacement)});
    std::stable_sort(out.begin(), out.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

void add_redaction(std::vector<Redaction>& out, std::string_view name, std::string_view value) {
    add_redaction(out, value, "{{" + std::string(name) + "}}", send_redaction_min_chars);
}

void add_basic_pair(std::vector<Redaction>& out, std::string_view user, std::string_view password) {
    std::string pair(user);
    pair += ':';
    pair += password;
    auto shown = redact(pair, out);
    if (shown == pair) return;
    auto encoded = text::base64_encode(pair);
    for (const auto& r : out)
        if (r.value == encoded) return;
    out.push_back({std::move(encoded), std::move(shown)});
}

std::string redact(std::string_view text, const std::vector<Redaction>& redactions) {
    std::string out(text);
    if (redactions.empty()) return out;
    std::vector<const Redaction*> order;
    for (const auto& r : redactions) order.push_back(&r);
    std::stable_sort(order.begin(), order.end(),
                     [](const Redaction* a, const Redaction* b) { return a->value.size() > b->value.size(); });
    for (const auto* r : order) {
        if (r->value.empty()) continue;
        std::string next;
        std::size_t from = 0;
        for (auto at = out.find(r->value); at != std::string::npos; at = out.find(r->value, from)) {
            next.append(out, from, at - from);
            next += r->replacement;
            from = at + r->value.size();
        }
        if (from == 0) continue;
        next.append(out, from);
        out = std::move(next);
    }
    return out;
}

}  // namespace tavrel::workspace
