#include "testkit/grpc/practice.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <google/protobuf/compiler/parser.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/any.pb.h>
#include <google/protobuf/api.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/source_context.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <zlib.h>

#include "testkit/limits.hpp"

namespace tavrel::testkit::grpc {

namespace asio = boost::asio;
namespace pb = google::protobuf;

namespace {

constexpr std::string_view common_proto =
    R"(// Shared types of the Tavrel test service (a separate file, so loading
// the service exercises imports and reflection dependencies).
syntax = "proto3";

package tavrel.test.v1;

enum Mood {
  MOOD_UNSPECIFIED = 0;
  HAPPY = 1;
  GRUMPY = 2;
}

message Tag {
  string name = 1;
  Tag parent = 2;
}
)";

constexpr std::string_view echo_proto = R"(// The Tavrel gRPC test service.
syntax = "proto3";

package tavrel.test.v1;

import "tavrel/test/v1/common.proto";
import "google/protobuf/empty.proto";
import "google/protobuf/timestamp.proto";

service Echo {
  // Answers with the request. `delay_ms` waits first.
  rpc Unary(EchoRequest) returns (EchoReply);
  // Answers `count` times (default 3), `delay_ms` apart.
  rpc ServerStream(EchoRequest) returns (stream EchoReply);
  // Collects the messages and answers once the client is done.
  rpc ClientStream(stream EchoRequest) returns (EchoReply);
  // Answers every message right away.
  rpc Bidi(stream EchoRequest) returns (stream EchoReply);
  // Fails with `code` (default 5, NOT_FOUND) and `message`, with details.
  rpc Fail(FailRequest) returns (EchoReply);
  // Returns the request metadata; sends a header and a trailer.
  rpc Metadata(google.protobuf.Empty) returns (MetadataReply);
}

message EchoRequest {
  string message = 1;
  int32 count = 2;
  int64 delay_ms = 3;
  Mood mood = 4;
  repeated Tag tags = 5;
  map<string, string> labels = 6;
  oneof choice {
    string text = 7;
    int32 number = 8;
  }
  bytes data = 9;
  google.protobuf.Timestamp at = 10;
}

message EchoReply {
  string message = 1;
  int32 index = 2;
  EchoRequest request = 3;
  repeated string messages = 4;
}

message FailRequest {
  int32 code = 1;
  string message = 2;
}

message MetadataReply {
  map<string, string> metadata = 1;
}
)";

constexpr std::string_view type_url_prefix = "type.googleapis.com/";
constexpr std::string_view echo_prefix = "/tavrel.test.v1.Echo/";

// The practice files from their texts, the well-known files from protobuf's own pool.
class PracticeDatabase final : public pb::DescriptorDatabase {
public:
    PracticeDatabase() : builtin_(*pb::DescriptorPool::generated_pool()) {}
    bool FindFileByName(const std::string& name, pb::FileDescriptorProto* out) override {
        if (name.starts_with("google/protobuf/")) return builtin_.FindFileByName(name, out);
        const auto text = practice_proto_source(name);
        if (!text) return false;
        pb::io::ArrayInputStream in(text->data(), static_cast<int>(text->size()));
        pb::io::Tokenizer tokenizer(&in, nullptr);
        pb::compiler::Parser parser;
        if (!parser.Parse(&tokenizer, out)) return false;
        out->set_name(name);
        return true;
    }
    bool FindFileContainingSymbol(const std::string&, pb::FileDescriptorProto*) override { return false; }
    bool FindFileContainingExtension(const std::string&, int, pb::FileDescriptorProto*) override { return false; }

private:
    pb::DescriptorPoolDatabase builtin_;
};

// The well-known types' generated files, named so that a program linking protobuf from its
// archive links them (each registers itself with the generated pool the schema imports from), as
// engine/grpc/well_known.cpp does for the workbench's own pools.
[[gnu::used]] const void* const well_known_files[] = {
    &descriptor_table_google_2fprotobuf_2fany_2eproto,
    &descriptor_table_google_2fprotobuf_2fapi_2eproto,
    &descriptor_table_google_2fprotobuf_2fdescriptor_2eproto,
    &descriptor_table_google_2fprotobuf_2fduration_2eproto,
    &descriptor_table_google_2fprotobuf_2fempty_2eproto,
    &descriptor_table_google_2fprotobuf_2ffield_5fmask_2eproto,
    &descriptor_table_google_2fprotobuf_2fsource_5fcontext_2eproto,
    &descriptor_table_google_2fprotobuf_2fstruct_2eproto,
    &descriptor_table_google_2fprotobuf_2ftimestamp_2eproto,
    &descriptor_table_google_2fprotobuf_2ftype_2eproto,
    &descriptor_table_google_2fprotobuf_2fwrappers_2eproto,
};

struct PoolHolder {
    PracticeDatabase database;
    pb::DescriptorPool pool{&database};
};

bool gate(const servers::http::ServerRequest& request) {
    const auto type = request.header("content-type");
    if (!type || request.method != "POST" || type->size() < 16) return false;
    for (unsigned char c : *type)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return type->substr(0, 16) == "application/grpc";
}

std::string gzip_bytes(std::string_view in) {
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

core::Task<void> no_runner(GrpcCall call) {
    finish_grpc_call(call.output, 12, "unknown method " + call.method);
    co_return;
}

// Fail: status `code` (5 when not above 0) with the request's own bytes as the detail.
core::Task<servers::http::ServerResponse> answer_fail(GrpcMessages messages,
                                                      std::shared_ptr<const GrpcPracticeState> state) {
    const pb::Descriptor* type =
        state->pool ? state->pool->FindMessageTypeByName("tavrel.test.v1.FailRequest") : nullptr;
    auto first = co_await messages.receive();
    std::int32_t code = 5;
    std::string message;
    std::string value;
    if (first && !*first) co_return grpc_trailers_only_response(8, first->error(), {});
    if (first && *first) {
        value = **first;
        if (type) {
            pb::DynamicMessageFactory factory(state->pool.get());
            std::unique_ptr<pb::Message> decoded(factory.GetPrototype(type)->New());
            if (decoded->ParseFromString(value)) {
                const auto* reflection = decoded->GetReflection();
                const auto c = reflection->GetInt32(*decoded, type->FindFieldByName("code"));
                if (c > 0) code = c;
                message = reflection->GetString(*decoded, type->FindFieldByName("message"));
            }
        }
    }
    const auto details =
        grpc_status_details(code, message, std::string(type_url_prefix) + "tavrel.test.v1.FailRequest", value);
    co_return grpc_trailers_only_response(code, message, {{"grpc-status-details-bin", details}});
}

}  // namespace

std::optional<std::string_view> practice_proto_source(std::string_view name) {
    if (name == "tavrel/test/v1/common.proto") return common_proto;
    if (name == "tavrel/test/v1/echo.proto") return echo_proto;
    return std::nullopt;
}

std::expected<std::shared_ptr<pb::DescriptorPool>, std::string> practice_pool() {
    auto holder = std::make_shared<PoolHolder>();
    if (!holder->pool.FindFileByName("tavrel/test/v1/echo.proto"))
        return std::unexpected(std::string("the practice schema did not compile"));
    return std::shared_ptr<pb::DescriptorPool>(holder, &holder->pool);
}

core::Task<bool> send_grpc_reply(CallOutput& output, std::string payload) {
    auto frame = output.gzip ? frame_grpc_message(gzip_bytes(payload), true) : frame_grpc_message(payload);
    co_return co_await output.queue->push(std::move(frame));
}

core::Task<bool> send_grpc_message(CallOutput& output, std::string payload) {
    co_return co_await output.queue->push(frame_grpc_message(payload));
}

void finish_grpc_call(CallOutput& output, std::int32_t code, std::string_view message, const Pairs& extra) {
    *output.trailers = grpc_status_trailers(code, message, extra);
    output.queue->close();
}

core::Task<servers::http::ServerResponse> handle_grpc_request(servers::http::ServerRequest request,
                                                              std::shared_ptr<const GrpcPracticeState> state) {
    if (!gate(request)) {
        servers::http::ServerResponse refused;
        refused.status = 415;
        co_return refused;
    }
    const auto path = request.path();
    const auto method = path.substr(path.rfind('/') + 1);
    std::optional<std::string> reflection;
    bool served = false;
    if (path == "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo") {
        reflection = "v1alpha";
        served = state->reflection == ReflectionOffer::both || state->reflection == ReflectionOffer::v1alpha_only;
    } else if (path == "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo") {
        reflection = "v1";
        served = state->reflection == ReflectionOffer::both;
    } else if (path.starts_with(echo_prefix)) {
        for (const char* m : {"Unary", "ServerStream", "ClientStream", "Bidi", "Metadata", "Fail"})
            served = served || method == m;
    }
    if (!served) co_return grpc_trailers_only_response(12, "unknown method " + path, {});
    auto messages = read_grpc_messages(request.body);
    if (!reflection && method == "Fail") {
        auto failed = answer_fail(std::move(messages), state);
        co_return co_await std::move(failed);
    }
    const auto compress = request.header("x-compress");
    const bool gzip = compress && *compress == "gzip";
    CallOutput output{std::make_shared<servers::http::BodyQueue>(limits::grpc_queued_frames),
                      std::make_shared<servers::http::Headers>(), gzip};
    servers::http::ServerResponse head;
    head.status = 200;
    head.headers.push_back({"content-type", "application/grpc"});
    if (gzip) head.headers.push_back({"grpc-encoding", "gzip"});
    if (method == "Metadata") head.headers.push_back({"x-echo-header", "header-value"});
    head.stream = output.queue;
    head.trailers = output.trailers;
    GrpcCall call{output,
                  gzip,
                  state,
                  std::move(messages),
                  reflection,
                  reflection ? "ServerReflectionInfo" : method,
                  std::move(request.headers)};
    auto ex = co_await asio::this_coro::executor;
    auto task = state->run_call ? state->run_call(std::move(call)) : no_runner(std::move(call));
    asio::co_spawn(ex, std::move(task), asio::detached);
    co_return head;
}

}  // namespace tavrel::testkit::grpc
