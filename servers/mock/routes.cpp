#include "servers/mock/routes.hpp"

#include <locale.h>
#include <wctype.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/match/match_text.hpp"
#include "servers/mock/reply.hpp"
#include "servers/mock/templates.hpp"

namespace tavrel::servers::mock {

namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto piece = path.substr(0, slash);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool is_word_char_end(std::string_view name) {
    // The last character of the name: a letter or digit of any script, or "_" (names are UTF-8).
    if (name.empty()) return false;
    const auto c = static_cast<unsigned char>(name.back());
    if (c < 0x80) return std::isalnum(c) || c == '_';
    std::size_t start = name.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
    const auto lead = static_cast<unsigned char>(name[start]);
    const std::size_t length = name.size() - start;
    const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (expected == 0 || expected != length) return false;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = start + 1; i < name.size(); ++i) code = (code << 6) | (name[i] & 0x3F);
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // Without the locale every letter outside ASCII still counts.
    return utf8 ? iswalnum_l(static_cast<wint_t>(code), utf8) != 0 : true;
}

struct Param {
    std::string name;
    std::string suffix;
};

// A parameter segment (":id", ":id:cancel", "{id}", "{id}.json"), or none for a literal.
std::optional<Param> parameter_of(std::string_view seg) {
    if (seg.starts_with(':')) {
        const auto rest = seg.substr(1);
        const auto colon = rest.find(':');
        Param p;
        if (colon == std::string_view::npos) {
            p.name = std::string(rest);
        } else {
            const auto name = rest.substr(0, colon);
            const auto suffix = rest.substr(colon);
            const bool usable = suffix.substr(1).find_first_of(":{") == std::string_view::npos && !name.empty() &&
                                is_word_char_end(name);
            if (usable) {
                p.name = std::string(name);
                p.suffix = std::string(suffix);
            } else {
                p.name = std::string(rest);
            }
        }
        if (p.name.empty()) return std::nullopt;
        return p;
    }
    if (seg.starts_with('{') && !seg.starts_with("{{")) {
        const auto close = seg.find('}');
        if (close == std::string_view::npos) return std::nullopt;
        Param p;
        const auto name = seg.substr(1, close - 1);
        const auto suffix = seg.substr(close + 1);
        if (suffix.empty() || suffix.substr(1).find_first_of(":{") == std::string_view::npos) {
            if (!suffix.starts_with(':') || (!name.empty() && is_word_char_end(name))) {
                p.name = std::string(name);
                p.suffix = std::string(suffix);
                if (p.name.empty()) return std::nullopt;
                return p;
            }
        }
        // No usable suffix: the name is all after "{", without a final "}".
        auto all = seg.substr(1);
        if (all.ends_with('}')) all.remove_suffix(1);
        p.name = std::string(all);
        if (p.name.empty()) return std::nullopt;
        return p;
    }
    return std::nullopt;
}

bool query_has(const TextPairs& pairs, std::string_view name, std::string_view value) {
    for (const auto& [n, v] : pairs)
        if (n == name && (value.empty() || v == value)) return true;
    return false;
}

bool json_test(const formats::match::TextMatcher& matcher, const MockRequest& request) {
    const Json* doc = request.json_body();
    if (!doc) return false;
    const auto* rule = std::get_if<formats::match::TextMatcher::JsonRule>(&matcher.shape());
    if (!rule) return false;
    const auto selected = rule->selector.select(*doc);
    if (!rule->comparison) return selected.has_value();
    const bool same = selected == rule->comparison->expected;
    return rule->comparison->equals ? same : !same;
}

bool route_passes(const workspace::MockRoute& route, const JsonMatcherSlot& slot, const MockRequest& request,
                  const workspace::ResolveContext& variables, std::string_view method, TextPairs& params) {
    if (!route.enabled) return false;
    const auto rm = core::text::trim(route.method);
    if (!(rm.empty() || rm == "*" || core::text::iequals(rm, "any") || core::text::iequals(rm, method))) return false;
    const std::string_view full = route.path;
    const auto cut = full.find_first_of("?#");
    auto captured = match_path(full.substr(0, cut), request.path);
    if (!captured) return false;
    if (const auto q = full.find('?'); q != std::string_view::npos) {
        for (const auto& [n, v] : parse_query_pairs(full.substr(q + 1)))
            if (!query_has(request.query_pairs, n, v)) return false;
    }
    for (const auto& row : route.match_query) {
        if (!row.enabled) continue;
        const auto key = core::text::trim(row.key);
        if (key.empty()) continue;
        const auto value = render_mock_template(row.value, nullptr, variables);
        if (!query_has(request.query_pairs, key, value)) return false;
    }
    for (const auto& row : route.match_headers) {
        if (!row.enabled) continue;
        const auto key = core::text::trim(row.key);
        if (key.empty()) continue;
        const auto value = render_mock_template(row.value, nullptr, variables);
        const auto want = core::text::trim(value);
        bool found = false;
        for (const auto& [n, v] : request.headers) {
            if (!core::text::iequals(n, key)) continue;
            if (want.empty() || core::text::trim(v) == want) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    if (!route.match_body.empty()) {
        const auto needle = render_mock_template(route.match_body, nullptr, variables);
        if (request.body.find(needle) == std::string::npos) return false;
    }
    if (std::holds_alternative<JsonSlotUnusable>(slot)) return false;
    if (const auto* m = std::get_if<formats::match::TextMatcher>(&slot)) {
        if (!json_test(*m, request)) return false;
    } else if (std::holds_alternative<JsonSlotPerRequest>(slot)) {
        auto m = formats::match::TextMatcher::compile(workspace::MatchKind::json,
                                                      render_mock_template(route.match_json, nullptr, variables));
        if (!m || !json_test(*m, request)) return false;
    }
    params = std::move(*captured);
    return true;
}

bool same_for_sequence(const workspace::MockRoute& a, const workspace::MockRoute& b) {
    if (a.sequence.size() != b.sequence.size()) return false;
    for (std::size_t i = 0; i < a.sequence.size(); ++i) {
        const auto& x = a.sequence[i];
        const auto& y = b.sequence[i];
        if (x.status != y.status || x.headers != y.headers || x.body != y.body || x.delay_ms != y.delay_ms ||
            x.fault != y.fault)
            return false;
    }
    return a.method == b.method && a.path == b.path && a.status == b.status && a.sequence_repeat == b.sequence_repeat &&
           a.match_query == b.match_query && a.match_headers == b.match_headers && a.match_body == b.match_body &&
           a.match_json == b.match_json;
}

}  // namespace

std::optional<TextPairs> match_path(std::string_view pattern, std::string_view request_path) {
    const auto pat = split_segments(pattern);
    const auto req = split_segments(request_path);
    TextPairs params;
    std::size_t ri = 0;
    for (std::size_t pi = 0; pi < pat.size(); ++pi) {
        const auto seg = pat[pi];
        if (seg == "*" && pi + 1 == pat.size()) {
            std::string rest;
            for (std::size_t k = ri; k < req.size(); ++k) {
                if (k > ri) rest += '/';
                rest += percent_decode_text(req[k]);
            }
            params.emplace_back("*", std::move(rest));
            return params;
        }
        if (ri >= req.size()) return std::nullopt;
        const auto value = percent_decode_text(req[ri]);
        if (auto p = parameter_of(seg)) {
            if (value.size() <= p->suffix.size() || !std::string_view(value).ends_with(p->suffix)) return std::nullopt;
            params.emplace_back(p->name, value.substr(0, value.size() - p->suffix.size()));
        } else if (seg == "*") {
            // any one segment
        } else if (percent_decode_text(seg) != value) {
            return std::nullopt;
        }
        ++ri;
    }
    if (ri != req.size()) return std::nullopt;
    return params;
}

CompiledRoutes compile_routes(const std::vector<workspace::MockRoute>& routes,
                              const workspace::ResolveContext& variables,
                              const std::vector<workspace::MockRoute>* previous,
                              const CompiledRoutes* previous_compiled) {
    CompiledRoutes out;
    out.json.reserve(routes.size());
    out.counters.reserve(routes.size());
    out.body_types.reserve(routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto& route = routes[i];
        const auto text = core::text::trim(route.match_json);
        if (text.empty()) {
            out.json.emplace_back(JsonSlotNone{});
        } else if (route.match_json.find("{{$") != std::string::npos) {
            out.json.emplace_back(JsonSlotPerRequest{});
        } else {
            auto m = formats::match::TextMatcher::compile(workspace::MatchKind::json,
                                                          render_mock_template(route.match_json, nullptr, variables));
            if (m) out.json.emplace_back(std::move(*m));
            else out.json.emplace_back(JsonSlotUnusable{});
        }
        if (previous && previous_compiled && i < previous->size() && i < previous_compiled->counters.size() &&
            same_for_sequence((*previous)[i], route))
            out.counters.push_back(previous_compiled->counters[i]);
        else out.counters.push_back(std::make_shared<std::atomic<std::uint64_t>>(0));
        // A body without "{{" renders to itself.
        if (route.body.find("{{") == std::string::npos) out.body_types.emplace_back(guess_content_type(route.body));
        else out.body_types.emplace_back();
    }
    return out;
}

std::optional<RouteMatch> match_route(const std::vector<workspace::MockRoute>& routes, const CompiledRoutes& compiled,
                                      const MockRequest& request, const workspace::ResolveContext& variables,
                                      std::string_view method) {
    for (std::size_t i = 0; i < routes.size() && i < compiled.json.size(); ++i) {
        TextPairs params;
        if (route_passes(routes[i], compiled.json[i], request, variables, method, params))
            return RouteMatch{std::move(params), &routes[i], i};
    }
    return std::nullopt;
}

}  // namespace tavrel::servers::mock
