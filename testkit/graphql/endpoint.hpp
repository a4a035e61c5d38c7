#pragma once
// GraphQL over plain HTTP on the practice server: "/graphql" for everyone and "/graphql-auth"
// behind a bearer token (the server's `PracticeSettings::graphql_token` or an access token its
// OAuth endpoint issued). GET reads "query", "variables" and "operationName" from the URL, POST
// from a JSON body; the URL parameter "legacy" ("true" or "1") presents the older introspection.
// Answers are {"data": ...} with 200 or {"errors": [...]} with 400 (401 without a token).
#include "testkit/router.hpp"

namespace tavrel::testkit::graphql {

core::Task<ServerResponse> serve_graphql(PracticeCall& call);
core::Task<ServerResponse> serve_graphql_auth(PracticeCall& call);

}  // namespace tavrel::testkit::graphql
