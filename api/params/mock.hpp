#pragma once
// Parameters of the mock methods ("mock.fromOpenApi", "mock.fromFolder", "mock.addRoute"). Read
// with `read_params<T>`.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/mock_route.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::params {

// "mock.fromOpenApi": a new mock server `name` from an OpenAPI document given as text, as a file
// or as a URL.
struct MockFromOpenApiParams {
    std::optional<std::string> text;
    std::optional<std::string> path;
    std::optional<std::string> url;
    std::string name;
    // Set only for an AI agent's work, never read from JSON (see `agent_mock_from_openapi`).
    std::shared_ptr<const engine::http::HostApproval> host_hook;
    bool approved_file = false;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 4;
    static constexpr auto fields() {
        using P = MockFromOpenApiParams;
        return std::tuple{rec::field("text", &P::text), rec::field("path", &P::path), rec::field("url", &P::url),
                          rec::required("name", &P::name)};
    }
};

// "mock.fromFolder": a new mock server `name` from the requests of a folder (none: all of them).
struct MockFromFolderParams {
    std::optional<std::string> folder;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 2;
    static constexpr auto fields() {
        return std::tuple{rec::field("folder", &MockFromFolderParams::folder),
                          rec::required("name", &MockFromFolderParams::name)};
    }
};

// "mock.addRoute": one more route for the mock server `server_id`.
struct MockAddRouteParams {
    std::string server_id;
    workspace::MockRoute route;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("serverId", &MockAddRouteParams::server_id),
                          rec::required("route", &MockAddRouteParams::route)};
    }
};

}  // namespace tavrel::api::params
