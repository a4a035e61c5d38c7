// The gRPC client against reference clients on the same local server (grpc.testing's TestService
// served by grpc-js, engine/tests/peers-grpc, npm ci by scripts/bootstrap):
// - sequential unary calls per second, each of ours on a connection of its own (every call opens
//   one), against grpc-js's own client on one channel. Goal: at least 0.8x.
// - a server stream of 100,000 small messages, each turned into JSON, against python3-grpcio's
//   client reading the same stream as bytes. Goal: at least 1x its messages per second.
// Best of three runs each, alternating the two sides. Needs node and python3-grpcio.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/load_peer.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/http/tls.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace eg = engine::grpc;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int unary_calls = 2000;
constexpr int stream_messages = 100'000;

const fs::path peers = fs::path(TAVREL_SOURCE_DIR) / "engine/tests/peers-grpc";

template <class T>
T run(core::Runtime& rt, core::Task<T> task) {
    return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task),
                                 boost::asio::use_future)
        .get();
}

double output_number(const std::string& cmd) {
    const auto out = bench::output_of(cmd);
    try {
        return std::stod(out);
    } catch (...) {
        std::fprintf(stderr, "%s: %s\n", cmd.c_str(), out.c_str());
        return 0;
    }
}

double ours_unary(core::Runtime& rt, engine::http::TlsConfigCache& tls, const std::string& target,
                  const eg::GrpcMethod& m) {
    const auto start = Clock::now();
    for (int i = 0; i < unary_calls; ++i) {
        auto r = run(rt, eg::grpc_invoke(target, {}, {}, m, R"({"responseSize": 8})", tls));
        if (!r || r->status.code != 0) return 0;
    }
    return unary_calls / std::chrono::duration<double>(Clock::now() - start).count();
}

core::Task<std::size_t> read_stream(std::shared_ptr<eg::GrpcCall> call) {
    std::size_t received = 0;
    while (auto e = co_await call->next_event())
        if (const auto* m = std::get_if<eg::GrpcMessageEvent>(&*e); m && m->received) ++received;
    co_return received;
}

double ours_stream(core::Runtime& rt, engine::http::TlsConfigCache& tls, const std::string& target,
                   const eg::GrpcMethod& m) {
    std::string body = R"({"responseParameters": [)";
    for (int i = 0; i < stream_messages; ++i) body += i ? R"(, {"size": 1})" : R"({"size": 1})";
    body += "]}";
    const auto start = Clock::now();
    auto call = run(rt, eg::GrpcChannel::call(target, {}, {}, m, tls));
    if (!call || !(*call)->send_json(body)) return 0;
    (*call)->close_send();
    const auto got = run(rt, read_stream(*call));
    const auto secs = std::chrono::duration<double>(Clock::now() - start).count();
    return got == stream_messages ? got / secs : 0;
}

}  // namespace

int main() {
    const auto port = testsupport::free_port();
    testsupport::Child server(
        {testsupport::find_program("node"), (peers / "test_service.js").string(), std::to_string(port)});
    if (!testsupport::wait_for_port(port)) {
        std::fprintf(
            stderr,
            "bench_grpc: grpc-js did not start (the npm ci of scripts/bootstrap installs engine/tests/peers-grpc)\n");
        return 1;
    }
    auto schema = eg::load_proto_files(
        {{"/usr/share/grpc-proto/grpc/testing/test.proto"}, {"/usr/share/grpc-proto"}, std::nullopt});
    if (!schema) return 1;
    auto unary = eg::find_grpc_method(*schema, "grpc.testing.TestService/UnaryCall");
    auto stream = eg::find_grpc_method(*schema, "grpc.testing.TestService/StreamingOutputCall");
    if (!unary || !stream) return 1;
    core::Runtime rt(2, 1);
    engine::http::TlsConfigCache tls;
    const auto target = fmt::format("127.0.0.1:{}", port);

    double our_calls = 0, their_calls = 0, our_msgs = 0, their_msgs = 0;
    for (int i = 0; i < 3; ++i) {
        our_calls = std::max(our_calls, ours_unary(rt, tls, target, *unary));
        their_calls = std::max(
            their_calls,
            output_number(fmt::format("node {} {} {}", (peers / "bench_client.js").string(), port, unary_calls)));
        our_msgs = std::max(our_msgs, ours_stream(rt, tls, target, *stream));
        their_msgs = std::max(
            their_msgs, output_number(fmt::format("/usr/bin/python3 {} {} {}", (peers / "stream_client.py").string(),
                                                  port, stream_messages)));
    }
    std::printf("unary calls: tavrel %.0f/s (a connection each); grpc-js client %.0f/s (one channel)\n", our_calls,
                their_calls);
    bench::print_figure("sequential unary calls against grpc-js's client",
                        their_calls > 0 ? our_calls / their_calls : 0, bench::Goal::at_least, 0.8);
    std::printf("server stream: tavrel %.0f messages/s (as JSON); python3-grpcio %.0f messages/s\n", our_msgs,
                their_msgs);
    bench::print_figure("server-stream messages against python3-grpcio's client",
                        their_msgs > 0 ? our_msgs / their_msgs : 0, bench::Goal::at_least, 1.0);
    return 0;
}
