#pragma once
// Parameters of "server.create" ("server.save" and the running-server methods take the servers'
// own records, servers/records/results.hpp). Read with `read_params<T>`.
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::api::params {

// "server.create": a new server of this definition; its id is made from the name.
struct ServerCreateParams {
    workspace::Server server;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("server", &ServerCreateParams::server)}; }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::ServerCreateParams)
