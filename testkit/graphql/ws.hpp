#pragma once
// GraphQL subscriptions over WebSocket on GET "/graphql-ws": the subprotocols
// "graphql-transport-ws" and the legacy "graphql-ws" of subscriptions-transport-ws, chosen by the
// server's preference from the client's offer. No GraphQL runs: every subscription streams the
// numbered tick results of `ticks.hpp`. Running subscriptions are kept by id ("complete" or
// "stop" ends the one it names, a subscribe whose id runs replaces it, the connection's end stops
// them all); the first message is waited for as long as the client keeps the connection open; at
// most 64 frames wait to be sent, and subscriptions wait for room.
#include "testkit/router.hpp"

namespace tavrel::testkit::graphql {

enum class SubscriptionProtocol { TransportWs, LegacyWs };

// "graphql-transport-ws" when the offer lists it, else "graphql-ws" when it lists that, else none.
// The offer is the first "sec-websocket-protocol" value, split at commas, pieces trimmed.
std::optional<SubscriptionProtocol> choose_subscription_protocol(const core::http::Headers& headers);

core::Task<ServerResponse> graphql_ws_handler(PracticeCall& call);

}  // namespace tavrel::testkit::graphql
