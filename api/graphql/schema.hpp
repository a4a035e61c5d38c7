#pragma once
// "graphql.schema": the schema of a GraphQL endpoint by introspection. The saved request (URL,
// headers, authentication, cookies, TLS and time-out settings) is sent with the introspection
// query in place of its method and body; a server that rejects the newer introspection fields
// with GraphQL errors is asked again with the plain query. Schemas are kept in a small cache keyed
// by the workspace, the TLS settings, the resolved URL and headers and, for OAuth 2.0, the token
// the request would use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/graphql/schema_cache.hpp"
#include "core/http/header.hpp"

namespace tavrel::api::session {
struct AgentContext;
}

namespace tavrel::api::graphql {

inline constexpr std::size_t schema_body_limit = std::size_t{20} << 20;

// The introspection document: modern (with "isRepeatable" and "specifiedByURL") or plain.
std::string introspection_query(bool modern);

struct IntrospectionError {
    std::string message;
    bool final = true;  // false: GraphQL errors, the plain query may help
};
// The "data" member of a schema answer, or why the answer is none.
std::expected<Json, IntrospectionError> read_introspection_response(std::uint16_t status, std::string_view status_text,
                                                                    std::string_view body, bool cut);
std::vector<std::string> graphql_error_messages(const Json& response);

struct SchemaKeyInputs {
    std::string scope;  // the workspace's "<id>-<key>"
    bool verify_tls = true;
    std::optional<std::string> ca_file, cert_file, key_file;
    std::string url;
    core::http::Headers headers;
    std::optional<std::string> oauth2_token_key;  // the token store's key, when the auth is OAuth 2.0
};
// SipHash-1-3 with an all-zero key over the fields, each told apart from the next.
std::uint64_t schema_cache_key(const SchemaKeyInputs& in);
// SipHash-1-3 with an all-zero key.
std::uint64_t siphash13(std::string_view bytes);

// With `agent` (work for an AI agent) every host of the exchange is put to the context's hook.
core::Task<ApiResult> rpc_graphql_schema(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent = nullptr);
core::Task<ApiResult> dispatch_graphql(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::graphql
