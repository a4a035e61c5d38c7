#include "api/graphql/schema.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "api/params/graphql.hpp"
#include "api/params/read_params.hpp"
#include "api/results/graphql.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/app_road.hpp"
#include "api/send/state.hpp"
#include "api/session/context.hpp"
#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "core/text/case.hpp"
#include "core/hash/siphash.hpp"
#include "core/text/trim.hpp"
#include "engine/http/send.hpp"
#include "engine/socketio/packet.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::api::graphql {

namespace {

namespace http = engine::http;

using SchemaParams = params::GraphqlSchemaParams;

using core::SipHash13;

// Length-prefixed fields, so no two different inputs run together; an absent text is told apart
// from an empty one.
struct KeyWriter {
    SipHash13 h;
    void field(std::string_view s) {
        h.write(std::to_string(s.size()));
        h.write(":");
        h.write(s);
    }
    void optional(const std::optional<std::string>& s) {
        h.write(s ? "1" : "0");
        if (s) field(*s);
    }
};

std::string status_label(std::uint16_t status, std::string_view text) {
    return std::string(text::trim_end(fmt::format("HTTP {} {}", status, text)));
}

double now_ms() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// Sends `request` again under `options` with the road's cookie jar, listed in the request
// console like the road's own exchanges; a cancelled send is not listed.
core::Task<std::expected<http::HttpResponse, ApiError>> resend(const send::SendRoad& road, http::EngineRequest request,
                                                               http::ClientOptions options,
                                                               const send::Redactions& redactions,
                                                               std::string protocol) {
    const auto start = std::chrono::steady_clock::now();
    auto sent = co_await http::http_send(request, *road.tls, *road.blocking, std::move(options), road.jar.get());
    if (!sent && sent.error().kind == http::ErrorKind::cancelled) co_return std::unexpected(send::cancelled_error());
    if (road.console) {
        auto console = *road.console;
        console.redactions = redactions;
        auto entry = send::exchange_record(request, sent, std::chrono::steady_clock::now() - start);
        entry.item.protocol = std::move(protocol);
        console.exchange(std::move(entry.item), std::move(entry.details));
    }
    if (road.agent && road.agent->sent_headers) {
        road.agent->sent_headers->note(request.headers);
        if (sent) road.agent->sent_headers->note(sent->head.connection.request_headers);
    }
    if (!sent) co_return std::unexpected(ApiError::network(sent.error()));
    co_return std::move(*sent);
}

}  // namespace

std::string introspection_query(bool modern) {
    std::string q = R"(query IntrospectionQuery {
  __schema {
    queryType { name }
    mutationType { name }
    subscriptionType { name }
    types {
      ...FullType
    }
    directives {
      name
      description
)";
    if (modern) q += "      isRepeatable\n";
    q += R"(      locations
      args {
        ...InputValue
      }
    }
  }
}

fragment FullType on __Type {
  kind
  name
  description
)";
    if (modern) q += "  specifiedByURL\n";
    q += R"(  fields(includeDeprecated: true) {
    name
    description
    args {
      ...InputValue
    }
    type {
      ...TypeRef
    }
    isDeprecated
    deprecationReason
  }
  inputFields {
    ...InputValue
  }
  interfaces {
    ...TypeRef
  }
  enumValues(includeDeprecated: true) {
    name
    description
    isDeprecated
    deprecationReason
  }
  possibleTypes {
    ...TypeRef
  }
}

fragment InputValue on __InputValue {
  name
  description
  type {
    ...TypeRef
  }
  defaultValue
}

fragment TypeRef on __Type {
  kind
  name
  ofType {
    kind
    name
    ofType {
      kind
      name
      ofType {
        kind
        name
        ofType {
          kind
          name
          ofType {
            kind
            name
            ofType {
              kind
              name
              ofType {
                kind
                name
              }
            }
          }
        }
      }
    }
  }
}
)";
    return q;
}

std::vector<std::string> graphql_error_messages(const Json& response) {
    std::vector<std::string> out;
    if (!response.is_object()) return out;
    const auto errors = response.find("errors");
    if (errors == response.end() || !errors->is_array()) return out;
    for (const auto& e : *errors) {
        if (e.is_object())
            if (const auto m = e.find("message"); m != e.end() && m->is_string()) {
                out.push_back(m->get<std::string>());
                continue;
            }
        out.push_back(engine::socketio::compact_json(e));
    }
    return out;
}

std::expected<Json, IntrospectionError> read_introspection_response(std::uint16_t status, std::string_view status_text,
                                                                    std::string_view body, bool cut) {
    const auto label = status_label(status, status_text);
    const bool ok = status >= 200 && status <= 299;
    if (cut)
        return std::unexpected(
            IntrospectionError{fmt::format("The schema is larger than {} MB", schema_body_limit >> 20)});
    auto value = json::parse_json(body);
    if (!value) {
        if (!ok) return std::unexpected(IntrospectionError{fmt::format("The server answered {}", label)});
        return std::unexpected(IntrospectionError{"The response is not JSON. Is this a GraphQL endpoint?"});
    }
    const auto pointer = Json::json_pointer("/data/__schema");
    if (value->contains(pointer) && (*value)[pointer].is_object()) return (*value)["data"];
    const auto messages = graphql_error_messages(*value);
    if (!messages.empty()) {
        std::string joined;
        for (const auto& m : messages) joined += (joined.empty() ? "" : "; ") + m;
        return std::unexpected(IntrospectionError{
            fmt::format("The schema request failed{}: {}", ok ? std::string() : " (" + label + ")", joined), false});
    }
    if (!ok) return std::unexpected(IntrospectionError{fmt::format("The server answered {}", label)});
    return std::unexpected(
        IntrospectionError{"The response has no schema (`data.__schema`). Is this a GraphQL endpoint?"});
}

std::uint64_t siphash13(std::string_view bytes) {
    SipHash13 h;
    h.write(bytes);
    return h.finish();
}

std::uint64_t schema_cache_key(const SchemaKeyInputs& in) {
    KeyWriter k;
    k.field(in.scope);
    k.h.write(in.verify_tls ? "v1" : "v0");
    k.optional(in.ca_file);
    k.optional(in.cert_file);
    k.optional(in.key_file);
    k.field(in.url);
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& hd : in.headers) headers.emplace_back(text::ascii_lower(hd.name), hd.value);
    std::sort(headers.begin(), headers.end());
    k.field(std::to_string(headers.size()));
    for (const auto& [n, v] : headers) {
        k.field(n);
        k.field(v);
    }
    k.optional(in.oauth2_token_key);
    return k.h.finish();
}

core::Task<ApiResult> rpc_graphql_schema(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent) {
    auto p = read_params<SchemaParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto& st = api->send_state();

    auto request = p->request;
    request.method = "POST";
    request.body = workspace::Body{};
    request.body.type = workspace::BodyType::graphql;
    request.body.graphql.query = introspection_query(true);

    auto scope = send::send_scope(*api, *ws);
    send::SendRoad road = send::app_send_road(*api, std::move(*ws), scope, "GraphQL schema");
    send::give_to_agent(road, std::move(agent));

    auto rendered = send::render_saved_request(road.ws, road.allow_outside_files, scope.context, request, p->path,
                                               nullptr, road.agent == nullptr);
    if (!rendered) co_return std::unexpected(rendered.error());
    auto options = send::effective_client_options(road.settings, request.settings);
    if (!options) co_return std::unexpected(options.error());
    std::optional<std::string> oauth2_key;
    if (rendered->oauth2) oauth2_key = workspace::auth::oauth2_token_key(road.ws.scope_prefix(), *rendered->oauth2);
    const auto key =
        schema_cache_key({road.ws.scope_prefix(), options->tls_files.verify_tls, options->tls_files.ca_cert_path,
                          options->tls_files.client_cert_path, options->tls_files.client_key_path, rendered->url,
                          rendered->headers, oauth2_key});
    if (!p->refresh)
        if (auto hit = graphql_schema_cache_get(api->graphql_schema_cache(), key)) {
            hit->cached = true;
            co_return rec::to_value(*hit);
        }
    if (road.settings.cookie_jar) road.jar = st.cookie_jars.jar(send::workspace_key(road.ws));

    auto* tls = road.tls;
    auto* blocking = road.blocking;
    auto* jar = road.jar.get();
    // The client options the road settled on (time-outs, the agent's host hook, the challenge
    // responder), kept for the plain retry.
    auto options_sent = std::make_shared<std::optional<http::ClientOptions>>();
    send::SendCall call;
    call.request = &request;
    call.path = p->path;
    call.vars = scope.context;
    call.exchange = [tls, blocking, jar, options_sent](const workspace::render::RenderedRequest&, http::EngineRequest r,
                                                       http::ClientOptions o) {
        o.max_response_bytes = schema_body_limit;
        *options_sent = o;
        return http::http_send(std::move(r), *tls, *blocking, std::move(o), jar);
    };
    auto sent = co_await send::send_request(&road, call);
    if (!sent.outcome) co_return std::unexpected(sent.outcome.error());
    auto response = std::move(*sent.outcome);
    bool legacy = false;
    for (;;) {
        if (road.jar) st.cookie_jars.save(send::workspace_key(road.ws), *road.jar);
        const auto status = response.head.status;
        const std::string_view reason = response.head.status_text.empty() ? http::standard_reason(status)
                                                                          : std::string_view(response.head.status_text);
        auto data = read_introspection_response(status, reason, response.body, response.truncated);
        if (!data) {
            if (!data.error().final && !legacy && status != 401 && status != 403 && status != 407 && sent.request &&
                *options_sent) {
                // The request as it went out, rendered and authenticated once, with the plain
                // query as its body: variables keep their values and no token is fetched again.
                legacy = true;
                auto plain = *sent.request;
                plain.body = std::make_shared<const std::string>(
                    engine::socketio::compact_json(Json{{"query", introspection_query(false)}}));
                auto again = co_await resend(road, std::move(plain), **options_sent, sent.redactions,
                                             send::protocol_label(request));
                if (!again) co_return std::unexpected(std::move(again.error()));
                response = std::move(*again);
                continue;
            }
            co_return std::unexpected(ApiError::make(ErrorCode::graphql, data.error().message));
        }
        results::GraphqlSchema result{std::move(*data), sent.url, now_ms(), false, legacy};
        auto answer = rec::to_value(result);
        graphql_schema_cache_put(api->graphql_schema_cache(), key, response.body.size(), std::move(result));
        co_return answer;
    }
}

core::Task<ApiResult> dispatch_graphql(std::shared_ptr<Api> api, std::string method, Json params) {
    if (method == "graphql.schema") co_return co_await rpc_graphql_schema(std::move(api), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::graphql
