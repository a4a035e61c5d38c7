#include "api/agents/graphql_sdl.hpp"

#include "core/text/trim.hpp"

namespace tavrel::api::agents {

namespace {

const Json* member(const Json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(std::string(key));
    return it == o.end() ? nullptr : &*it;
}

std::string string_or(const Json& o, std::string_view key, std::string_view fallback) {
    const auto* m = member(o, key);
    return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

const Json* array_member(const Json& o, std::string_view key) {
    const auto* m = member(o, key);
    return m && m->is_array() ? m : nullptr;
}

// Names of the elements whose "name" is a string, joined with `sep`.
std::string names_joined(const Json* list, std::string_view sep, bool* any = nullptr) {
    std::string out;
    bool found = false;
    if (list)
        for (const auto& e : *list) {
            const auto* n = member(e, "name");
            if (!n || !n->is_string()) continue;
            if (found) out += sep;
            out += n->get<std::string>();
            found = true;
        }
    if (any) *any = found;
    return out;
}

void trim_end_white(std::string& s) { s.resize(text::trim_end(s).size()); }

}  // namespace

std::string type_ref_text(const Json& ref) {
    const auto kind = string_or(ref, "kind", "");
    const auto* of = member(ref, "ofType");
    const Json none = Json::object();
    const Json& inner = of ? *of : none;
    if (kind == "LIST") return "[" + type_ref_text(inner) + "]";
    if (kind == "NON_NULL") return type_ref_text(inner) + "!";
    return string_or(ref, "name", "?");
}

std::string input_value_text(const Json& value) {
    std::string out = string_or(value, "name", "?") + ": ";
    const auto* type = member(value, "type");
    out += type_ref_text(type ? *type : Json::object());
    if (const auto* d = member(value, "defaultValue"); d && d->is_string()) out += " = " + d->get<std::string>();
    return out;
}

std::string deprecation_suffix(const Json& item) {
    const auto* dep = member(item, "isDeprecated");
    if (!dep || !dep->is_boolean() || !dep->get<bool>()) return {};
    const auto* reason = member(item, "deprecationReason");
    if (reason && reason->is_string())
        return " @deprecated(reason: " + reason->dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    return " @deprecated";
}

void description_comment_lines(std::string& out, const Json& item, std::string_view indent) {
    const auto* d = member(item, "description");
    if (!d || !d->is_string()) return;
    const auto trimmed = text::trim(d->get_ref<const std::string&>());
    if (trimmed.empty()) return;
    std::size_t start = 0;
    for (int line = 0; line < 3 && start <= trimmed.size(); ++line) {
        auto end = trimmed.find('\n', start);
        auto piece = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        out += indent;
        out += "# ";
        out += text::trim(piece);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

std::string introspection_to_sdl(const Json& data) {
    const auto* schema = member(data, "__schema");
    if (!schema) return {};
    std::string out;
    std::string roots;
    for (const auto& [keyword, key] : {std::pair{"query", "queryType"}, std::pair{"mutation", "mutationType"},
                                       std::pair{"subscription", "subscriptionType"}}) {
        const auto* root = member(*schema, key);
        if (!root || !root->is_object()) continue;
        const auto* name = member(*root, "name");
        if (!name || !name->is_string()) continue;
        roots += std::string("  ") + keyword + ": " + name->get<std::string>() + "\n";
    }
    if (!roots.empty()) out += "schema {\n" + roots + "}\n\n";

    if (const auto* types = array_member(*schema, "types")) {
        for (const auto& t : *types) {
            const auto name = string_or(t, "name", "");
            const auto kind = string_or(t, "kind", "");
            if (name.size() >= 2 && name.starts_with("__")) continue;
            if (kind == "SCALAR" &&
                (name == "ID" || name == "Int" || name == "Float" || name == "String" || name == "Boolean"))
                continue;
            description_comment_lines(out, t, "");
            if (kind == "SCALAR") {
                out += "scalar " + name + "\n\n";
            } else if (kind == "OBJECT" || kind == "INTERFACE") {
                bool any = false;
                const auto implemented = names_joined(array_member(t, "interfaces"), " & ", &any);
                out += (kind == "OBJECT" ? "type " : "interface ") + name +
                       (any ? " implements " + implemented : std::string()) + " {\n";
                if (const auto* fields = array_member(t, "fields")) {
                    for (const auto& f : *fields) {
                        description_comment_lines(out, f, "  ");
                        out += "  " + string_or(f, "name", "?");
                        if (const auto* args = array_member(f, "args"); args && !args->empty()) {
                            out += "(";
                            bool first = true;
                            for (const auto& a : *args) {
                                if (!first) out += ", ";
                                out += input_value_text(a);
                                first = false;
                            }
                            out += ")";
                        }
                        const auto* type = member(f, "type");
                        out += ": " + type_ref_text(type ? *type : Json::object()) + deprecation_suffix(f) + "\n";
                    }
                }
                out += "}\n\n";
            } else if (kind == "UNION") {
                out += "union " + name + " = " + names_joined(array_member(t, "possibleTypes"), " | ") + "\n\n";
            } else if (kind == "ENUM") {
                out += "enum " + name + " {\n";
                if (const auto* values = array_member(t, "enumValues"))
                    for (const auto& v : *values)
                        out += "  " + string_or(v, "name", "?") + deprecation_suffix(v) + "\n";
                out += "}\n\n";
            } else if (kind == "INPUT_OBJECT") {
                out += "input " + name + " {\n";
                if (const auto* fields = array_member(t, "inputFields"))
                    for (const auto& f : *fields) {
                        description_comment_lines(out, f, "  ");
                        out += "  " + input_value_text(f) + "\n";
                    }
                out += "}\n\n";
            }
        }
    }
    trim_end_white(out);
    return out;
}

}  // namespace tavrel::api::agents
