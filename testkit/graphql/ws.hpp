#pragma once
// GraphQL subscriptions over WebSocket on GET "/graphql-ws": the subprotocols
// "graphql-transport-ws" and the legacy "graphql-ws" of subscriptions-transport-ws, chosen by the
// server's preference from the client's offer. No GraphQL runs: every subscription streams the
// numbered tick results of `ticks.hpp`. Only the newest subscription can be stopped: "complete"
// or "stop" ends it whatever id the message names, a later subscribe lets the earlier one run to
// its end, and ids are echoed as sent, never checked (a repeated id is a new subscription); the
// connection's end stops the newest at once and the others at their next frame. The first message
// is waited for as long as the client keeps the connection open; at most 64 frames wait to be
// sent, and subscriptions wait for room.
#include "testkit/router.hpp"

namespace tavrel::testkit::graphql {

enum class SubscriptionProtocol { TransportWs, LegacyWs };

// "graphql-transport-ws" when the offer lists it, else "graphql-ws" when it lists that, else none.
// The offer is the first "sec-websocket-protocol" value, split at commas, pieces trimmed.
std::optional<SubscriptionProtocol> choose_subscription_protocol(const core::http::Headers& headers);

core::Task<ServerResponse> graphql_ws_handler(PracticeCall& call);

}  // namespace tavrel::testkit::graphql
