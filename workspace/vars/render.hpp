#pragma once
// `{{name}}` references: replaced by the value of the first variable layer that defines the name,
// by a value reached inside JSON held in a structured layer ({{user.tags.1}}), or by a dynamic
// value ({{$guid}}). Rendering never fails: what does not resolve stays as written and its name
// is recorded for the caller to judge. Each top-level text has a budget of 16 MiB of substituted
// bytes and references nest at most 10 deep, so no variable can blow up memory or recurse forever.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text/trim.hpp"

namespace tavrel::workspace {

inline constexpr std::size_t render_budget = 16'777'216;
inline constexpr unsigned max_render_depth = 10;

struct VariableLayer {
    std::unordered_map<std::string, std::string> values;  // trimmed, non-empty names
    bool structured = false;  // values inserted as stored; dotted names reach into JSON values
};

// Ordered by priority: the first layer that defines a name wins.
struct ResolveContext {
    std::vector<VariableLayer> layers;
};

using Unresolved = std::set<std::string>;

std::string render_template(const ResolveContext& ctx, std::string_view text, Unresolved& unresolved, unsigned depth,
                            std::size_t& budget);

// A top-level text with a fresh budget.
inline std::string render_template(const ResolveContext& ctx, std::string_view text, Unresolved& unresolved) {
    std::size_t budget = render_budget;
    return render_template(ctx, text, unresolved, 0, budget);
}

// Appends one layer, of lowest priority so far, from enabled variables with non-blank keys; a
// later variable replaces an earlier one of the same trimmed key.
template <class Variable>
void variables_to_map(ResolveContext& ctx, const std::vector<Variable>& vars, bool structured) {
    VariableLayer layer;
    layer.structured = structured;
    for (const auto& v : vars) {
        if (!v.enabled) continue;
        const auto key = text::trim(v.key);
        if (key.empty()) continue;
        layer.values[std::string(key)] = v.value;
    }
    ctx.layers.push_back(std::move(layer));
}

// The user's local values over a variable list: a matching variable takes the local value and is
// switched on; local values that match no variable are appended (enabled, not secret).
template <class Variable>
std::vector<Variable> overlay_local_values(const std::vector<Variable>& vars,
                                           const std::map<std::string, std::string>& local) {
    std::vector<Variable> out;
    out.reserve(vars.size());
    std::set<std::string_view> matched;
    for (const auto& v : vars) {
        Variable copy = v;
        const auto key = std::string(text::trim(v.key));
        if (auto it = local.find(key); it != local.end()) {
            copy.value = it->second;
            copy.enabled = true;
            matched.insert(it->first);
        }
        out.push_back(std::move(copy));
    }
    for (const auto& [k, value] : local) {
        if (matched.contains(k)) continue;
        Variable v{};
        v.key = k;
        v.value = value;
        v.enabled = true;
        v.secret = false;
        out.push_back(std::move(v));
    }
    return out;
}

// Before a request is sent: the message when its URL's host depends on a name left unresolved
// (reported as an undefined variable), none when the URL is usable.
std::optional<std::string> unresolved_url_error(std::string_view url, const Unresolved& unresolved);

}  // namespace tavrel::workspace
