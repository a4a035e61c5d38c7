#pragma once
// The HTTP-shaped view of a finished gRPC call that the console and scripts read: the body made
// from the call's message log and the "grpc-status" header the metadata may already carry.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/http/response.hpp"

namespace tavrel::api::live {

// The response body of a call whose message log held `entries` messages both ways: with one
// entry, its text when it was received (`received.size() == 1`) and nothing when it was sent;
// otherwise the received messages as a JSON array in arrival order, two-space indented, a text
// that is not JSON standing as null.
std::string grpc_exchange_body(std::size_t entries, const std::vector<std::string>& received);

// Appends "grpc-status" with the code unless a pair of that name (any case) is there already.
void add_grpc_status_header(engine::http::Headers& headers, std::uint32_t code);

}  // namespace tavrel::api::live
