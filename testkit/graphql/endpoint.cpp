// The practice GraphQL HTTP endpoint: reads the request's parameters, runs the executor and
// turns its answer into a status and a compact JSON body. Bodies and variables are read by the
// project's JSON reader, whose depth limit keeps them from exhausting the stack.
#include "testkit/graphql/endpoint.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "testkit/graphql/executor.hpp"

namespace tavrel::testkit::graphql {

namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

ServerResponse graphql_error_response(std::string message) {
    Json body;
    body["errors"] = Json::array({gql_error(std::move(message))});
    return json_text_response(400, dump(body));
}

ServerResponse read_graphql_request(const PracticeCall& call, const std::string& body) {
    const auto& q = call.query;
    const auto legacy_param = q.find("legacy");
    const bool legacy = legacy_param != q.end() && (legacy_param->second == "true" || legacy_param->second == "1");
    Json params = Json::object();
    if (call.request.method == "GET" || call.request.method == "HEAD") {
        for (const char* key : {"query", "variables", "operationName"})
            if (auto it = q.find(key); it != q.end()) params[key] = it->second;
    } else {
        auto parsed = core::json::parse_json(body);
        if (!parsed || !parsed->is_object()) return graphql_error_response("Must provide query string.");
        params = std::move(*parsed);
    }
    const auto query = params.find("query");
    if (query == params.end() || !query->is_string()) return graphql_error_response("Must provide query string.");

    Json variables = Json::object();
    if (auto v = params.find("variables"); v != params.end() && !v->is_null()) {
        if (v->is_object()) {
            variables = *v;
        } else if (v->is_string()) {
            // White space in the Unicode sense.
            const auto text = core::text::trim(v->get_ref<const std::string&>());
            if (!text.empty()) {
                auto parsed = core::json::parse_json(text);
                if (!parsed || !parsed->is_object()) return graphql_error_response("Variables are invalid JSON.");
                variables = std::move(*parsed);
            }
        } else {
            return graphql_error_response("Variables must be an object.");
        }
    }
    std::optional<std::string> operation_name;
    if (auto n = params.find("operationName");
        n != params.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        operation_name = n->get<std::string>();

    auto answer = gql_execute(query->get_ref<const std::string&>(), variables, std::move(operation_name), legacy);
    Json out;
    if (answer) {
        out["data"] = std::move(*answer);
        return json_text_response(200, dump(out));
    }
    out["errors"] = std::move(answer.error());
    return json_text_response(400, dump(out));
}

bool accepted_token(const PracticeCall& call) {
    const auto token = bearer_token(call.request.headers);
    if (!token) return false;
    if (token->size() >= 7 && token->starts_with("access-") && call.state->token_issued(*token)) return true;
    return *token == call.state->settings().graphql_token;
}

}  // namespace

// The whole body is read whatever the method (a GET's is then ignored), so a body past the
// routes' limit is refused alike.
core::Task<ServerResponse> serve_graphql(PracticeCall& call) {
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    co_return read_graphql_request(call, *body);
}

// The body is read in full before the token is checked.
core::Task<ServerResponse> serve_graphql_auth(PracticeCall& call) {
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    if (!accepted_token(call)) {
        auto r = json_text_response(401, R"({"errors":[{"message":"Not authenticated"}]})");
        add_checked_header(r, "www-authenticate", "Bearer");
        co_return r;
    }
    co_return read_graphql_request(call, *body);
}

}  // namespace tavrel::testkit::graphql
