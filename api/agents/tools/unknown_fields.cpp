#include "api/agents/tools/unknown_fields.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "core/record/sources.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr double kSuggestAt = 0.85;

// The scalar values of a UTF-8 text; a byte that starts no valid sequence counts as one character.
std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xDC00 + c);  // a lone byte stands for itself, distinct from any scalar
            ++i;
            continue;
        }
        char32_t v = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) ok = false;
            v = (v << 6) | (d & 0x3F);
        }
        if (!ok) {
            out.push_back(0xDC00 + c);
            ++i;
            continue;
        }
        out.push_back(v);
        i += len;
    }
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void collect(const Json& v, std::set<std::string>& names) {
    if (v.is_array()) {
        for (const auto& e : v) collect(e, names);
        return;
    }
    if (!v.is_object()) return;
    if (auto p = v.find("properties"); p != v.end() && p->is_object())
        for (auto it = p->begin(); it != p->end(); ++it) {
            names.insert(it.key());
            collect(*it, names);
        }
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "properties") collect(*it, names);
}

}  // namespace

void collect_schema_properties(const Json& schema, std::set<std::string>& names) { collect(schema, names); }

double jaro_winkler(std::string_view a_text, std::string_view b_text) {
    const auto a = scalars(a_text);
    const auto b = scalars(b_text);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const std::size_t longer = std::max(a.size(), b.size());
    const std::size_t window = longer / 2 > 0 ? longer / 2 - 1 : 0;
    std::vector<bool> a_hit(a.size()), b_hit(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > window ? i - window : 0;
        const std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (b_hit[j] || a[i] != b[j]) continue;
            a_hit[i] = b_hit[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    std::size_t half_transpositions = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_hit[i]) continue;
        while (!b_hit[j]) ++j;
        if (a[i] != b[j]) ++half_transpositions;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double t = static_cast<double>(half_transpositions / 2);
    const double jaro = (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
    if (jaro <= 0.7) return jaro;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    return jaro + 0.1 * static_cast<double>(prefix) * (1.0 - jaro);
}

std::string suggest_property(std::string_view path, const std::set<std::string>& names) {
    const auto dot = path.rfind('.');
    const auto key = lower_ascii(dot == std::string_view::npos ? path : path.substr(dot + 1));
    std::string best;
    double best_score = -1;
    for (const auto& name : names) {
        const double score = jaro_winkler(key, lower_ascii(name));
        if (score >= kSuggestAt && score >= best_score) {
            best_score = score;
            best = name;
        }
    }
    return best;
}

std::string unknown_field_items(const std::vector<std::string>& paths, const Json& schema) {
    std::set<std::string> names;
    collect_schema_properties(schema, names);
    std::string out;
    for (const auto& path : paths) {
        if (!out.empty()) out += ", ";
        const auto shown = core::record::shown_path(path);
        const auto suggestion = suggest_property(path, names);
        if (suggestion.empty()) out += fmt::format("`{}`", shown);
        else out += fmt::format("`{}` (did you mean `{}`?)", shown, core::record::shown_path(suggestion));
    }
    return out;
}

std::string unknown_fields_text(const std::vector<std::string>& paths, const Json& schema) {
    return fmt::format("unknown field{} {}", paths.size() == 1 ? "" : "s", unknown_field_items(paths, schema));
}

}  // namespace tavrel::api::agents::tools

// ---- tool arguments (tool_args.hpp)

namespace tavrel::api::agents::tools {

ToolError unknown_arguments_error(std::string_view tool, const std::vector<std::string>& paths) {
    Json schema = Json::object();
    for (const auto& d : tool_definitions())
        if (d.name == tool) {
            schema = d.input_schema;
            break;
        }
    return ToolError::invalid(fmt::format("Invalid arguments: unknown field{} {}", paths.size() == 1 ? "" : "s",
                                          unknown_field_items(paths, schema)));
}

ToolError unknown_arguments_error(std::string_view tool, const rec::Warnings& unknown) {
    return unknown_arguments_error(tool, unknown.entries());
}

}  // namespace tavrel::api::agents::tools
