#include "api/scenario/kept_values.hpp"

#include <algorithm>
#include <utility>

#include "api/session/core.hpp"
#include "api/scenario/commands.hpp"
#include "api/send/resolve.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "formats/check/check.hpp"

namespace tavrel::api::scenario {

namespace {

using Known = std::vector<std::pair<std::string, std::string>>;  // name, value

std::string form_urlencoded(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void replace_every(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Every known secret longer than two bytes, the longest first: its value, its form-urlencoded
// form and that form with "%20" for "+", each written as the variable's reference.
std::string replace_variable_values(std::string text, Known known) {
    std::stable_sort(known.begin(), known.end(),
                     [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
    for (const auto& [name, value] : known) {
        if (value.size() <= 2) continue;
        const auto reference = "{{" + name + "}}";
        auto form = form_urlencoded(value);
        auto spaced = form;
        replace_every(spaced, "+", "%20");
        replace_every(text, value, reference);
        replace_every(text, form, reference);
        replace_every(text, spaced, reference);
    }
    return text;
}

void add_enabled_secrets(Known& known, const std::vector<workspace::Variable>& vars) {
    for (const auto& v : vars)
        if (v.enabled && v.secret) known.emplace_back(std::string(text::trim(v.key)), v.value);
}

std::string kind_of(const Json& v) {
    if (v.is_boolean()) return "boolean";
    if (v.is_number()) return "number";
    if (v.is_array()) return "list";
    if (v.is_object()) return "object";
    return "text";
}

}  // namespace

std::vector<ScenarioValue> scenario_variables(session::Core& api, const std::string& scenario_id) {
    Known known;
    if (auto ws = api.workspace_snapshot()) {
        const auto scope = send::send_scope(api, *ws);
        add_enabled_secrets(known, scope.environment);
        add_enabled_secrets(known, scope.workspace);
    }
    const auto kept = scenario::scenario_state(api)->kept(scenario_id);
    std::vector<ScenarioValue> out;
    if (!kept) return out;
    const auto& [values, secret_names] = *kept;
    for (const auto& name : secret_names)
        if (auto it = values.find(name); it != values.end())
            known.emplace_back(name, formats::check::step_value_text(it->second));
    for (const auto& [name, value] : values) {
        ScenarioValue row;
        row.name = name;
        row.secret = secret_names.contains(name);
        row.kind = kind_of(value);
        row.value = row.secret ? std::string(session::bullets)
                               : replace_variable_values(formats::check::step_value_text(value), known);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tavrel::api::scenario
