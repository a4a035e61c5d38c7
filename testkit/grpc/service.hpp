#pragma once
// The practice gRPC server: cleartext HTTP/2 with prior knowledge on 127.0.0.1 (a port the system
// picks), every request stream answered by `handle_grpc_request`, and the call task behind it: the
// Echo service's Unary, ServerStream, ClientStream, Bidi and Metadata methods on dynamic messages
// of the practice schema, and server reflection (list services, file by name, file containing a
// symbol) for v1 and v1alpha.
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <string>

#include "core/task.hpp"
#include "testkit/grpc/practice.hpp"
#include "testkit/server.hpp"

namespace tavrel::testkit::grpc {

// The state of one server: the compiled practice schema, the reflection offer and the call task.
std::expected<std::shared_ptr<const GrpcPracticeState>, std::string> practice_grpc_state(ReflectionOffer offer);

// How long a call waits for `delay_ms`: the whole of it (a reset of the stream ends the wait
// early), 0 below 0, and as long as the clock counts where the milliseconds go past it.
std::chrono::steady_clock::duration grpc_delay(std::int64_t ms);

// The call task of every served call but Fail; it always ends the call with its trailers.
core::Task<void> run_grpc_call(GrpcCall call);

// Starts the server; dropping the handle closes the listener (open connections go on until their
// clients leave). A request that is not HTTP/2 gets no answer: its connection is closed. Errors
// start with "bind grpc test server".
core::Task<std::expected<TestServer, std::string>> start_practice_grpc(ReflectionOffer offer = ReflectionOffer::both);

}  // namespace tavrel::testkit::grpc
