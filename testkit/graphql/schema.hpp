#pragma once
// The practice GraphQL schema and its sample data: two users with their posts, a role enumeration
// with a deprecated value, a deprecated root field and one harmless mutation. The schema is held
// as its introspection value (one JSON object per introspection object, each with its own
// "__typename"), built for each request; legacy mode presents it like an older server: no schema
// description, no "specifiedByURL", no "isRepeatable" and no `specifiedBy` directive.
#include "core/json/json.hpp"

namespace tavrel::testkit::graphql {

// The first user's e-mail, which the lessons quote.
inline constexpr const char* first_user_email = "nora@quillby.dev";

Json sample_post(const char* id, const char* title);
// The two users in order, "1" then "2", each with "__typename", "id", "name", "email", "role",
// "posts".
Json sample_users();

// The "__Schema" object of the practice schema.
Json introspection_schema(bool legacy);

}  // namespace tavrel::testkit::graphql
