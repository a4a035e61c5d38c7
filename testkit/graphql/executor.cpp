// The practice GraphQL executor. It has no validation phase: it checks what it meets while it
// collects and completes fields, and any recorded error turns the answer into the error list.
#include <fmt/format.h>

#include <set>
#include <vector>

#include "testkit/graphql/executor.hpp"
#include "testkit/graphql/schema.hpp"

namespace tavrel::testkit::graphql {

namespace {

struct GqlExecContext {
    Json variables = Json::object();
    Json errors = Json::array();
    std::set<std::string> seen_errors;  // dumps of the errors kept, for dropping repeats
    std::vector<std::string> spread_stack;
    const std::map<std::string, GqlFragmentDef, std::less<>>* fragments = nullptr;
    Json schema;
    std::size_t collected = 0;
    // An error that ends the request alone (too deep, too much work); nothing runs after it.
    std::optional<Json> fatal;

    void record(std::string message, std::optional<GqlLocation> location) {
        auto e = gql_error(std::move(message), location);
        if (seen_errors.insert(e.dump()).second) errors.push_back(std::move(e));
    }
    bool stopped() const { return fatal.has_value(); }
    // Spreads and inline fragments nest in collection: through fragments that spread each other
    // a document can nest far deeper than its text, so collection counts its own levels.
    std::size_t collect_depth = 0;
    bool enter(GqlLocation at) {
        if (collect_depth >= max_nesting) {
            fatal = gql_error(std::string(too_deep_message), at);
            return false;
        }
        ++collect_depth;
        return true;
    }
};

const std::string& response_key(const GqlField& field) { return field.alias ? *field.alias : field.name; }

Json gql_resolve_input(const GqlExecContext& ctx, const GqlInputValue& value, bool variables_allowed = true) {
    switch (value.kind) {
        case GqlInputValue::Kind::variable: {
            if (!variables_allowed) return nullptr;
            auto it = ctx.variables.find(value.variable);
            return it == ctx.variables.end() ? Json(nullptr) : *it;
        }
        case GqlInputValue::Kind::constant: return value.constant;
        case GqlInputValue::Kind::list: {
            Json out = Json::array();
            for (const auto& item : value.list) out.push_back(gql_resolve_input(ctx, item, variables_allowed));
            return out;
        }
        case GqlInputValue::Kind::object: {
            Json out = Json::object();
            for (const auto& [name, item] : value.object) out[name] = gql_resolve_input(ctx, item, variables_allowed);
            return out;
        }
    }
    return nullptr;
}

void gql_collect_fields(GqlExecContext& ctx, const std::vector<GqlSelection>& set, const std::string& type_name,
                        std::vector<const GqlField*>& out) {
    for (const auto& selection : set) {
        if (ctx.stopped()) return;
        if (++ctx.collected > max_collected_fields) {
            ctx.fatal = gql_error("Query is too complex.");
            return;
        }
        if (const auto* field = std::get_if<GqlField>(&selection.value)) {
            out.push_back(field);
        } else if (const auto* spread = std::get_if<GqlFragmentSpread>(&selection.value)) {
            const auto& name = spread->fragment_name;
            auto it = ctx.fragments->find(name);
            if (it == ctx.fragments->end()) {
                ctx.record(fmt::format("Unknown fragment \"{}\".", name), spread->location);
                continue;
            }
            if (std::find(ctx.spread_stack.begin(), ctx.spread_stack.end(), name) != ctx.spread_stack.end()) {
                ctx.record(fmt::format("Cannot spread fragment \"{}\" within itself.", name), spread->location);
                continue;
            }
            if (it->second.type_condition != type_name) continue;
            if (!ctx.enter(spread->location)) return;
            ctx.spread_stack.push_back(name);
            gql_collect_fields(ctx, it->second.selection_set, type_name, out);
            ctx.spread_stack.pop_back();
            --ctx.collect_depth;
        } else {
            const auto& fragment = std::get<GqlInlineFragment>(selection.value);
            if (fragment.type_condition && *fragment.type_condition != type_name) continue;
            if (!ctx.enter(fragment.location)) return;
            gql_collect_fields(ctx, fragment.selection_set, type_name, out);
            --ctx.collect_depth;
        }
    }
}

// Deprecated elements stay when any argument named includeDeprecated is true.
bool include_deprecated(const GqlExecContext& ctx, const GqlField& field) {
    for (const auto& [name, value] : field.arguments)
        if (name == "includeDeprecated" && gql_resolve_input(ctx, value) == Json(true)) return true;
    return false;
}

Json gql_complete_value(GqlExecContext& ctx, const Json& value, const GqlField& field) {
    if (ctx.stopped()) return nullptr;
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(gql_complete_value(ctx, item, field));
        return out;
    }
    if (value.is_null()) return nullptr;
    if (!value.is_object()) {
        if (!field.selection_set.empty()) {
            ctx.record(fmt::format("Field \"{}\" must not have a selection since it has no subfields.", field.name),
                       field.location);
            return nullptr;
        }
        return value;
    }
    if (field.selection_set.empty()) {
        ctx.record(fmt::format("Field \"{}\" must have a selection of subfields.", field.name), field.location);
        return nullptr;
    }
    const auto type = value.find("__typename");
    const std::string type_name = type != value.end() && type->is_string() ? type->get<std::string>() : "Object";
    std::vector<const GqlField*> fields;
    gql_collect_fields(ctx, field.selection_set, type_name, fields);
    Json out = Json::object();
    for (const auto* f : fields) {
        if (ctx.stopped()) return nullptr;
        if (f->name == "__typename") {
            out[response_key(*f)] = type_name;
            continue;
        }
        auto member = value.find(f->name);
        if (member == value.end()) {
            ctx.record(fmt::format("Cannot query field \"{}\" on type \"{}\".", f->name, type_name), f->location);
            out[response_key(*f)] = nullptr;
            continue;
        }
        if ((f->name == "fields" || f->name == "enumValues") && member->is_array() && !include_deprecated(ctx, *f)) {
            Json kept = Json::array();
            for (const auto& item : *member) {
                if (item.is_object()) {
                    auto d = item.find("isDeprecated");
                    if (d != item.end() && *d == Json(true)) continue;
                }
                kept.push_back(item);
            }
            out[response_key(*f)] = gql_complete_value(ctx, kept, *f);
        } else {
            out[response_key(*f)] = gql_complete_value(ctx, *member, *f);
        }
    }
    return out;
}

// Records the missing-argument error at the field and yields null.
Json gql_missing_argument(GqlExecContext& ctx, GqlLocation at, std::string_view name, std::string_view type) {
    ctx.record(fmt::format("Argument \"{}\" of required type \"{}\" was not provided.", name, type), at);
    return nullptr;
}

std::string number_text(const Json& n) {
    if (n.is_number_unsigned()) return std::to_string(n.get<std::uint64_t>());
    if (n.is_number_integer()) return std::to_string(n.get<std::int64_t>());
    return plain_float(n.get<double>());
}

// A root field's value, and whether it goes on to completion (not after a missing argument).
struct RootAnswer {
    Json value;
    bool complete = true;
};

std::optional<RootAnswer> resolve_root(GqlExecContext& ctx, const std::string& root, const GqlField& field,
                                       const Json& args) {
    const auto arg = [&args](const char* name) -> const Json* {
        auto it = args.find(name);
        return it == args.end() ? nullptr : &*it;
    };
    if (root == "Mutation") {
        if (field.name != "echo") return std::nullopt;
        const auto* text = arg("text");
        if (!text || !text->is_string())
            return RootAnswer{gql_missing_argument(ctx, field.location, "text", "String!"), false};
        return RootAnswer{*text};
    }
    if (field.name == "hello") {
        const auto* name = arg("name");
        const std::string who = name && name->is_string() ? name->get<std::string>() : "world";
        return RootAnswer{"Hello, " + who + "!"};
    }
    if (field.name == "user") {
        const auto* id = arg("id");
        std::string key;
        if (id && id->is_string()) key = id->get<std::string>();
        else if (id && id->is_number()) key = number_text(*id);
        else return RootAnswer{gql_missing_argument(ctx, field.location, "id", "ID!"), false};
        for (const auto& user : sample_users())
            if (user["id"] == key) return RootAnswer{user};
        return RootAnswer{nullptr};
    }
    if (field.name == "users") {
        auto users = sample_users();
        const auto* first = arg("first");
        if (first && (first->is_number_unsigned() || (first->is_number_integer() && first->get<std::int64_t>() >= 0))) {
            const auto n = first->get<std::uint64_t>();
            while (users.size() > n) users.erase(users.size() - 1);
        }
        return RootAnswer{std::move(users)};
    }
    if (field.name == "greeting") return RootAnswer{"Hi!"};
    if (field.name == "__schema") return RootAnswer{ctx.schema};
    if (field.name == "__type") {
        const auto* name = arg("name");
        const std::string wanted = name && name->is_string() ? name->get<std::string>() : "";
        for (const auto& type : ctx.schema["types"])
            if (type["name"] == wanted) return RootAnswer{type};
        return RootAnswer{nullptr};
    }
    return std::nullopt;
}

}  // namespace

Json gql_error(std::string message, std::optional<GqlLocation> location) {
    Json e;
    e["message"] = std::move(message);
    if (location) {
        Json at;
        at["line"] = location->line;
        at["column"] = location->column;
        e["locations"] = Json::array({std::move(at)});
    }
    return e;
}

std::expected<Json, Json> gql_execute(std::string_view query, const Json& variables,
                                      std::optional<std::string> operation_name, bool legacy) {
    const auto only = [](const GqlError& e) {
        return std::unexpected(Json::array({gql_error(e.message, e.location)}));
    };
    auto tokens = gql_tokenize(query);
    if (!tokens) return only(tokens.error());
    auto doc = gql_parse_document(*tokens);
    if (!doc) return only(doc.error());

    const GqlOperation* op = nullptr;
    if (operation_name) {
        for (const auto& o : doc->operations)
            if (o.name == operation_name) {
                op = &o;
                break;
            }
        if (!op) return only({fmt::format("Unknown operation named \"{}\".", *operation_name), std::nullopt});
    } else if (doc->operations.size() == 1) {
        op = &doc->operations.front();
    } else {
        return only({"Must provide operation name if query contains multiple operations.", std::nullopt});
    }

    GqlExecContext ctx;
    ctx.fragments = &doc->fragments;
    Json given = variables.is_object() ? variables : Json::object();
    Json variable_errors = Json::array();
    for (const auto& def : op->variable_definitions) {
        const bool non_null = def.type_text.ends_with('!');
        auto it = given.find(def.name);
        if (it != given.end()) {
            Json value = std::move(*it);
            given.erase(it);
            if (!(value.is_null() && non_null)) {
                ctx.variables[def.name] = std::move(value);
                continue;
            }
        }
        if (def.default_value) {
            ctx.variables[def.name] = gql_resolve_input(ctx, *def.default_value, false);
        } else if (non_null) {
            variable_errors.push_back(gql_error(
                fmt::format("Variable \"${}\" of required type \"{}\" was not provided.", def.name, def.type_text)));
        }
    }
    if (!variable_errors.empty()) return std::unexpected(std::move(variable_errors));

    ctx.schema = introspection_schema(legacy);
    if (op->operation_type == "subscription") {
        return only({"Subscriptions are not supported by this test server.", std::nullopt});
    }
    const std::string root = op->operation_type == "mutation" ? "Mutation" : "Query";
    std::vector<const GqlField*> fields;
    gql_collect_fields(ctx, op->selection_set, root, fields);
    Json data = Json::object();
    for (const auto* f : fields) {
        if (ctx.stopped()) break;
        Json args = Json::object();
        for (const auto& [name, value] : f->arguments) args[name] = gql_resolve_input(ctx, value);
        if (f->name == "__typename") {
            data[response_key(*f)] = root;
            continue;
        }
        auto answer = resolve_root(ctx, root, *f, args);
        if (!answer) {
            ctx.record(fmt::format("Cannot query field \"{}\" on type \"{}\".", f->name, root), f->location);
            data[response_key(*f)] = nullptr;
            continue;
        }
        data[response_key(*f)] = answer->complete ? gql_complete_value(ctx, answer->value, *f) : Json(nullptr);
    }
    if (ctx.fatal) return std::unexpected(Json::array({std::move(*ctx.fatal)}));
    if (!ctx.errors.empty()) return std::unexpected(std::move(ctx.errors));
    return data;
}

}  // namespace tavrel::testkit::graphql
