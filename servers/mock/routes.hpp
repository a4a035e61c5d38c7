#pragma once
// Picking the route that answers a request: the first enabled route whose method, path pattern
// ("/users/:id", "/files/{name}.json", "/static/*"), query and header conditions, body text and
// JSON condition all hold. `compile_routes` prepares each route's JSON matcher, sequence counter
// and the content type of a placeholder-free body once per definition; a route that stays unchanged across an edit keeps its counter.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "formats/match/text_matcher.hpp"
#include "servers/mock/mock_request.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::servers::mock {

struct JsonSlotNone {};
struct JsonSlotUnusable {};
struct JsonSlotPerRequest {};
using JsonMatcherSlot = std::variant<JsonSlotNone, formats::match::TextMatcher, JsonSlotUnusable, JsonSlotPerRequest>;

struct CompiledRoutes {
    std::vector<JsonMatcherSlot> json;
    std::vector<std::shared_ptr<std::atomic<std::uint64_t>>> counters;
    // The content type guessed for each route's own body when no placeholder can change it (the
    // body is then the same for every request); none when it must be guessed per answer.
    std::vector<std::optional<std::string>> body_types;
};

struct RouteMatch {
    TextPairs params;
    const workspace::MockRoute* route = nullptr;  // in the list that was matched against
    std::size_t index = 0;
};

CompiledRoutes compile_routes(const std::vector<workspace::MockRoute>& routes,
                              const workspace::ResolveContext& variables,
                              const std::vector<workspace::MockRoute>* previous,
                              const CompiledRoutes* previous_compiled);

// `method` is the method to match (a HEAD request retries with GET).
std::optional<RouteMatch> match_route(const std::vector<workspace::MockRoute>& routes, const CompiledRoutes& compiled,
                                      const MockRequest& request, const workspace::ResolveContext& variables,
                                      std::string_view method);

// The path pattern alone: the captured parameters, or none.
std::optional<TextPairs> match_path(std::string_view pattern, std::string_view request_path);

}  // namespace tavrel::servers::mock
