// The practice schema as introspection objects, and the sample records its fields answer from.
#include <optional>
#include <string>
#include <vector>

#include "testkit/graphql/schema.hpp"

namespace tavrel::testkit::graphql {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json named_type_ref(const char* kind, const char* name) {
    Json r;
    r["__typename"] = "__Type";
    r["kind"] = kind;
    r["name"] = name;
    r["ofType"] = nullptr;
    return r;
}

Json wrapper_ref(const char* kind, Json inner) {
    Json r;
    r["__typename"] = "__Type";
    r["kind"] = kind;
    r["name"] = nullptr;
    r["ofType"] = std::move(inner);
    return r;
}

Json non_null_ref(Json inner) { return wrapper_ref("NON_NULL", std::move(inner)); }
Json list_ref(Json inner) { return wrapper_ref("LIST", std::move(inner)); }
Json scalar(const char* name) { return named_type_ref("SCALAR", name); }
Json object(const char* name) { return named_type_ref("OBJECT", name); }

Json input_value_object(const char* name, std::optional<std::string> description, Json type,
                        std::optional<std::string> default_value) {
    Json v;
    v["__typename"] = "__InputValue";
    v["name"] = name;
    v["description"] = text_or_null(description);
    v["type"] = std::move(type);
    v["defaultValue"] = text_or_null(default_value);
    return v;
}

Json field_object(const char* name, std::optional<std::string> description, Json args, Json type,
                  std::optional<std::string> deprecation = std::nullopt) {
    Json f;
    f["__typename"] = "__Field";
    f["name"] = name;
    f["description"] = text_or_null(description);
    f["args"] = std::move(args);
    f["type"] = std::move(type);
    f["isDeprecated"] = deprecation.has_value();
    f["deprecationReason"] = text_or_null(deprecation);
    return f;
}

Json enum_value_object(const char* name, std::optional<std::string> deprecation = std::nullopt) {
    Json e;
    e["__typename"] = "__EnumValue";
    e["name"] = name;
    e["description"] = nullptr;
    e["isDeprecated"] = deprecation.has_value();
    e["deprecationReason"] = text_or_null(deprecation);
    return e;
}

Json type_object(const std::string& kind, const char* name, std::optional<std::string> description, Json items,
                 bool legacy) {
    Json t;
    t["__typename"] = "__Type";
    t["kind"] = kind;
    t["name"] = name;
    t["description"] = text_or_null(description);
    t["fields"] = kind == "OBJECT" ? std::move(items) : Json(nullptr);
    t["inputFields"] = nullptr;
    t["interfaces"] = kind == "OBJECT" ? Json::array() : Json(nullptr);
    t["enumValues"] = kind == "ENUM" ? std::move(items) : Json(nullptr);
    t["possibleTypes"] = nullptr;
    t["ofType"] = nullptr;
    if (!legacy) t["specifiedByURL"] = nullptr;
    return t;
}

Json directive_object(const char* name, const char* description, std::vector<const char*> locations, Json args,
                      bool legacy) {
    Json d;
    d["__typename"] = "__Directive";
    d["name"] = name;
    d["description"] = description;
    d["locations"] = Json::array();
    for (const auto* l : locations) d["locations"].push_back(l);
    d["args"] = std::move(args);
    if (!legacy) d["isRepeatable"] = false;
    return d;
}

Json if_argument() { return input_value_object("if", std::nullopt, non_null_ref(scalar("Boolean")), std::nullopt); }

Json types(bool legacy) {
    Json out = Json::array();
    out.push_back(type_object(
        "OBJECT", "Query", "The root of all queries.",
        Json::array({
            field_object("hello", "Greets someone.",
                         Json::array({input_value_object("name", "Who to greet.", scalar("String"), "\"world\"")}),
                         non_null_ref(scalar("String"))),
            field_object(
                "user", "A user by id (`1` or `2`).",
                Json::array({input_value_object("id", std::nullopt, non_null_ref(scalar("ID")), std::nullopt)}),
                object("User")),
            field_object(
                "users", "All users.",
                Json::array({input_value_object("first", "Return at most this many.", scalar("Int"), std::nullopt)}),
                non_null_ref(list_ref(non_null_ref(object("User"))))),
            field_object("greeting", std::nullopt, Json::array(), scalar("String"), "Use `hello`."),
        }),
        legacy));
    out.push_back(type_object(
        "OBJECT", "Mutation", std::nullopt,
        Json::array({field_object(
            "echo", "Returns the text.",
            Json::array({input_value_object("text", std::nullopt, non_null_ref(scalar("String")), std::nullopt)}),
            non_null_ref(scalar("String")))}),
        legacy));
    out.push_back(type_object(
        "OBJECT", "User", "Someone with posts.",
        Json::array({
            field_object("id", std::nullopt, Json::array(), non_null_ref(scalar("ID"))),
            field_object("name", std::nullopt, Json::array(), non_null_ref(scalar("String"))),
            field_object("email", "Not everyone shares it.", Json::array(), scalar("String")),
            field_object("role", std::nullopt, Json::array(), non_null_ref(named_type_ref("ENUM", "Role"))),
            field_object("posts", std::nullopt, Json::array(), non_null_ref(list_ref(non_null_ref(object("Post"))))),
        }),
        legacy));
    out.push_back(type_object("OBJECT", "Post", std::nullopt,
                              Json::array({
                                  field_object("id", std::nullopt, Json::array(), non_null_ref(scalar("ID"))),
                                  field_object("title", std::nullopt, Json::array(), non_null_ref(scalar("String"))),
                              }),
                              legacy));
    out.push_back(type_object("ENUM", "Role", "What a user may do.",
                              Json::array({enum_value_object("ADMIN"), enum_value_object("MEMBER"),
                                           enum_value_object("GUEST", "No guests any more.")}),
                              legacy));
    for (const char* name : {"ID", "String", "Int", "Boolean"})
        out.push_back(type_object("SCALAR", name, std::nullopt, Json(nullptr), legacy));
    return out;
}

}  // namespace

Json sample_post(const char* id, const char* title) {
    Json p;
    p["__typename"] = "Post";
    p["id"] = id;
    p["title"] = title;
    return p;
}

Json sample_users() {
    Json nora;
    nora["__typename"] = "User";
    nora["id"] = "1";
    nora["name"] = "Nora Quillby";
    nora["email"] = first_user_email;
    nora["role"] = "ADMIN";
    nora["posts"] =
        Json::array({sample_post("1", "Notes on the Analytical Engine"), sample_post("2", "On Bernoulli numbers")});
    Json ivo;
    ivo["__typename"] = "User";
    ivo["id"] = "2";
    ivo["name"] = "Ivo Marchek";
    ivo["email"] = nullptr;
    ivo["role"] = "MEMBER";
    ivo["posts"] = Json::array({sample_post("3", "Computing Machinery and Intelligence")});
    return Json::array({std::move(nora), std::move(ivo)});
}

Json introspection_schema(bool legacy) {
    const std::vector<const char*> executable{"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"};
    Json directives = Json::array();
    directives.push_back(directive_object("include", "Include only when `if` is true.", executable,
                                          Json::array({if_argument()}), legacy));
    directives.push_back(
        directive_object("skip", "Skip when `if` is true.", executable, Json::array({if_argument()}), legacy));
    directives.push_back(directive_object(
        "deprecated", "Marks an element as no longer supported.",
        {"FIELD_DEFINITION", "ARGUMENT_DEFINITION", "INPUT_FIELD_DEFINITION", "ENUM_VALUE"},
        Json::array({input_value_object("reason", std::nullopt, scalar("String"), "\"No longer supported\"")}),
        legacy));
    Json schema;
    schema["__typename"] = "__Schema";
    schema["queryType"] = object("Query");
    schema["mutationType"] = object("Mutation");
    schema["subscriptionType"] = nullptr;
    schema["types"] = types(legacy);
    if (!legacy) {
        directives.push_back(directive_object(
            "specifiedBy", "Where a custom scalar is specified.", {"SCALAR"},
            Json::array({input_value_object("url", std::nullopt, non_null_ref(scalar("String")), std::nullopt)}),
            false));
        schema["description"] = "A tiny schema for testing GraphQL requests.";
    }
    schema["directives"] = std::move(directives);
    return schema;
}

}  // namespace tavrel::testkit::graphql
