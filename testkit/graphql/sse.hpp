#pragma once
// GraphQL subscriptions as Server-Sent Events on POST "/graphql-sse": the posted body is the
// subscribe payload, the answer one "next" event per tick result and a final "complete" event.
// No GraphQL runs; an operation text with "boom" is refused with 400.
#include "testkit/router.hpp"

namespace tavrel::testkit::graphql {

core::Task<ServerResponse> graphql_sse_handler(PracticeCall& call);

}  // namespace tavrel::testkit::graphql
