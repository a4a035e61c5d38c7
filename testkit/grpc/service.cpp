#include "testkit/grpc/service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/runtime/channel.hpp"
#include "core/text/utf8.hpp"
#include "testkit/grpc/decode_failure.hpp"
#include "testkit/grpc/wire.hpp"
#include "testkit/limits.hpp"

namespace tavrel::testkit::grpc {

namespace asio = boost::asio;
namespace pb = google::protobuf;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The message types of one call, built on the server's pool.
struct Schema {
    explicit Schema(const GrpcPracticeState& state)
        : factory(state.pool.get()),
          request(state.pool->FindMessageTypeByName("tavrel.test.v1.EchoRequest")),
          reply(state.pool->FindMessageTypeByName("tavrel.test.v1.EchoReply")),
          metadata(state.pool->FindMessageTypeByName("tavrel.test.v1.MetadataReply")) {}
    std::unique_ptr<pb::Message> make(const pb::Descriptor* type) {
        return std::unique_ptr<pb::Message>(factory.GetPrototype(type)->New());
    }
    std::unique_ptr<pb::Message> decode(const std::string& bytes) {
        auto m = make(request);
        if (!m->ParseFromString(bytes)) return nullptr;
        return m;
    }
    std::unique_ptr<pb::Message> echo_reply(std::string text, std::int32_t index) {
        auto m = make(reply);
        const auto* r = m->GetReflection();
        r->SetString(m.get(), reply->FindFieldByName("message"), std::move(text));
        r->SetInt32(m.get(), reply->FindFieldByName("index"), index);
        return m;
    }
    std::string text_of(const pb::Message& m) const {
        return m.GetReflection()->GetString(m, request->FindFieldByName("message"));
    }
    std::int64_t int_of(const pb::Message& m, const char* field) const {
        const auto* f = request->FindFieldByName(field);
        return f->cpp_type() == pb::FieldDescriptor::CPPTYPE_INT64 ? m.GetReflection()->GetInt64(m, f)
                                                                   : m.GetReflection()->GetInt32(m, f);
    }

    pb::DynamicMessageFactory factory;
    const pb::Descriptor* request;
    const pb::Descriptor* reply;
    const pb::Descriptor* metadata;
};

// Waits `ms` milliseconds (the whole of it; below 0 waits 0) or until the client resets the
// stream; false when it did.
core::Task<bool> pause(std::shared_ptr<servers::http::BodyQueue> queue, std::int64_t ms) {
    const auto wait = grpc_delay(ms);
    if (queue->abandoned()) co_return false;
    if (wait == std::chrono::steady_clock::duration::zero()) co_return true;
    auto bell = std::make_shared<core::runtime::Doorbell>();
    queue->notify_abandon(bell);
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    auto rung = bell->wait();
    co_await (timer.async_wait(use_tuple) || std::move(rung));
    co_return !queue->abandoned();
}

core::Task<bool> send_reply(CallOutput& output, const pb::Message& message) {
    auto bytes = message.SerializeAsString();
    auto sent = send_grpc_reply(output, std::move(bytes));
    co_return co_await std::move(sent);
}

// Unary and ServerStream: one request, then one reply or `count` of them.
core::Task<void> answer_one(GrpcCall call, bool stream) {
    Schema schema(*call.state);
    auto first = co_await call.messages.receive();
    if (first && !*first) co_return finish_grpc_call(call.output, 8, first->error());
    auto request = first ? schema.decode(**first) : nullptr;
    if (!request) co_return finish_grpc_call(call.output, 3, "expected one EchoRequest");
    const auto delay = schema.int_of(*request, "delay_ms");
    const auto text = schema.text_of(*request);
    if (!stream) {
        const bool waited = co_await pause(call.output.queue, delay);
        if (!waited) co_return finish_grpc_call(call.output, 1, "cancelled");
        auto reply = schema.echo_reply(text, 0);
        reply->GetReflection()
            ->MutableMessage(reply.get(), schema.reply->FindFieldByName("request"), &schema.factory)
            ->CopyFrom(*request);
        co_await send_reply(call.output, *reply);
        co_return finish_grpc_call(call.output, 0, "");
    }
    const auto asked = schema.int_of(*request, "count");
    const std::int64_t count = asked >= 1 ? asked : 3;
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) {
            const bool waited = co_await pause(call.output.queue, delay);
            if (!waited) break;
        }
        auto reply = schema.echo_reply(fmt::format("{} #{}", text, i + 1), static_cast<std::int32_t>(i));
        const bool sent = co_await send_reply(call.output, *reply);
        if (!sent) break;  // the client reset the stream: no reason to go on
    }
    finish_grpc_call(call.output, 0, "");
}

// ClientStream: every request's text, answered once the client is done.
core::Task<void> collect(GrpcCall call) {
    Schema schema(*call.state);
    std::vector<std::string> texts;
    std::size_t kept = 0;
    while (auto next = co_await call.messages.receive()) {
        if (!*next) co_return finish_grpc_call(call.output, 8, next->error());
        auto request = schema.decode(**next);
        if (!request)
            co_return finish_grpc_call(call.output, 3, "bad message: " + decode_failure(schema.request, **next));
        texts.push_back(schema.text_of(*request));
        // The reply holds every text twice; past the message cap no client could take it.
        kept += 2 * texts.back().size() + 8;
        if (kept > limits::grpc_message_bytes)
            co_return finish_grpc_call(call.output, 8,
                                       fmt::format("reply larger than {} bytes", limits::grpc_message_bytes));
    }
    std::string joined;
    for (const auto& t : texts) joined += (&t == &texts.front() ? "" : ",") + t;
    auto reply = schema.echo_reply(joined, static_cast<std::int32_t>(texts.size()));
    const auto* messages = schema.reply->FindFieldByName("messages");
    for (auto& t : texts) reply->GetReflection()->AddString(reply.get(), messages, std::move(t));
    co_await send_reply(call.output, *reply);
    finish_grpc_call(call.output, 0, "");
}

// Bidi: every request answered as it arrives.
core::Task<void> bidi(GrpcCall call) {
    Schema schema(*call.state);
    std::int32_t index = 0;
    while (auto next = co_await call.messages.receive()) {
        if (!*next) co_return finish_grpc_call(call.output, 8, next->error());
        auto request = schema.decode(**next);
        if (!request)
            co_return finish_grpc_call(call.output, 3, "bad message: " + decode_failure(schema.request, **next));
        auto reply = schema.echo_reply(schema.text_of(*request), index++);
        const bool sent = co_await send_reply(call.output, *reply);
        if (!sent) break;
    }
    finish_grpc_call(call.output, 0, "");
}

// Metadata: the request headers as a map, a header (set by the handler) and a trailer.
core::Task<void> metadata(GrpcCall call) {
    Schema schema(*call.state);
    auto first = co_await call.messages.receive();
    if (first && !*first) co_return finish_grpc_call(call.output, 8, first->error());
    std::map<std::string, std::string> seen;
    for (const auto& h : call.metadata) seen[h.name] = core::text::lossy_utf8(h.value);
    auto reply = schema.make(schema.metadata);
    const auto* field = schema.metadata->FindFieldByName("metadata");
    const auto* key = field->message_type()->FindFieldByName("key");
    const auto* value = field->message_type()->FindFieldByName("value");
    for (const auto& [k, v] : seen) {
        auto* entry = reply->GetReflection()->AddMessage(reply.get(), field, &schema.factory);
        entry->GetReflection()->SetString(entry, key, k);
        entry->GetReflection()->SetString(entry, value, v);
    }
    co_await send_reply(call.output, *reply);
    finish_grpc_call(call.output, 0, "", {{"x-echo-trailer", "trailer-value"}});
}

// --- server reflection: the request and reply messages by hand, one wire format for v1 and v1alpha

// The understood part of a ServerReflectionRequest: host, and file by name (3), file containing
// symbol (4) or list services (7); the last member given wins, as in a oneof.
struct ReflectionAsk {
    std::string host;
    int member = 0;
    std::string name;
};

std::optional<ReflectionAsk> decode_ask(const std::string& bytes) {
    using pb::internal::WireFormatLite;
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    ReflectionAsk ask;
    for (;;) {
        const auto tag = in.ReadTag();
        if (tag == 0) {
            if (in.CurrentPosition() != static_cast<int>(bytes.size())) return std::nullopt;
            return ask;
        }
        const int field = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag));
        const bool text = WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
        if (text && (field == 1 || field == 3 || field == 4 || field == 7)) {
            std::string value;
            if (!WireFormatLite::ReadString(&in, &value) || !core::text::is_valid_utf8(value)) return std::nullopt;
            if (field == 1) {
                ask.host = std::move(value);
            } else {
                ask.member = field;
                ask.name = std::move(value);
            }
        } else if (field == 0 || !WireFormatLite::SkipField(&in, tag)) {
            return std::nullopt;
        }
    }
}

// The practice files: echo.proto and everything it imports.
std::set<std::string> practice_files(const pb::DescriptorPool& pool) {
    std::set<std::string> names;
    std::vector<const pb::FileDescriptor*> todo{pool.FindFileByName("tavrel/test/v1/echo.proto")};
    while (!todo.empty()) {
        const auto* f = todo.back();
        todo.pop_back();
        if (!f || !names.insert(f->name()).second) continue;
        for (int i = 0; i < f->dependency_count(); ++i) todo.push_back(f->dependency(i));
    }
    return names;
}

// Field 4 (one serialized FileDescriptorProto) when `file` names a practice file, else field 7
// with code 5.
std::string file_descriptor_response(const pb::DescriptorPool& pool, const pb::FileDescriptor* file,
                                     std::string_view requested) {
    std::string out;
    if (file && practice_files(pool).contains(file->name())) {
        pb::FileDescriptorProto proto;
        file->CopyTo(&proto);
        std::string files;
        length_delimited(files, 1, proto.SerializeAsString());
        length_delimited(out, 4, files);
        return out;
    }
    std::string error;
    varint(error, 1 << 3);
    varint(error, 5);
    length_delimited(error, 2, fmt::format("{} not found", requested));
    length_delimited(out, 7, error);
    return out;
}

const pb::FileDescriptor* file_with_symbol(const pb::DescriptorPool& pool, const std::string& symbol) {
    if (const auto* s = pool.FindServiceByName(symbol)) return s->file();
    if (const auto* m = pool.FindMessageTypeByName(symbol)) return m->file();
    if (const auto* e = pool.FindEnumTypeByName(symbol)) return e->file();
    if (const auto dot = symbol.rfind('.'); dot != std::string::npos)
        if (const auto* s = pool.FindServiceByName(symbol.substr(0, dot))) return s->file();
    return nullptr;
}

std::string reflection_answer(const GrpcPracticeState& state, const std::string& version, const ReflectionAsk& ask) {
    std::string out;
    if (!ask.host.empty()) length_delimited(out, 1, ask.host);
    std::string echoed;
    if (!ask.host.empty()) length_delimited(echoed, 1, ask.host);
    if (ask.member) length_delimited(echoed, ask.member, ask.name);
    length_delimited(out, 2, echoed);
    const auto& pool = *state.pool;
    if (ask.member == 7) {
        std::string list;
        for (const auto& name :
             {std::string("tavrel.test.v1.Echo"), "grpc.reflection." + version + ".ServerReflection"}) {
            std::string service;
            length_delimited(service, 1, name);
            length_delimited(list, 1, service);
        }
        length_delimited(out, 6, list);
    } else if (ask.member == 3) {
        out += file_descriptor_response(pool, pool.FindFileByName(ask.name), ask.name);
    } else if (ask.member == 4) {
        out += file_descriptor_response(pool, file_with_symbol(pool, ask.name), ask.name);
    } else {
        std::string error;
        varint(error, 1 << 3);
        varint(error, 3);
        length_delimited(error, 2, "empty request");
        length_delimited(out, 7, error);
    }
    return out;
}

// Reflection replies are never compressed.
core::Task<void> reflect(GrpcCall call) {
    while (auto next = co_await call.messages.receive()) {
        if (!*next) co_return finish_grpc_call(call.output, 8, next->error());
        const auto ask = decode_ask(**next);
        if (!ask) co_return finish_grpc_call(call.output, 3, "invalid reflection request");
        auto answer = send_grpc_message(call.output, reflection_answer(*call.state, *call.reflection_version, *ask));
        const bool sent = co_await std::move(answer);
        if (!sent) break;
    }
    finish_grpc_call(call.output, 0, "");
}

core::Task<servers::http::ServiceResult> serve_grpc(servers::http::ServerRequest request,
                                                    std::shared_ptr<const GrpcPracticeState> state) {
    // Prior knowledge only: no answer over HTTP/1.1.
    if (request.version != servers::http::HttpVersion::http2)
        co_return std::unexpected(servers::http::DroppedWithoutAnswer{});
    auto handled = handle_grpc_request(std::move(request), std::move(state));
    co_return co_await std::move(handled);
}

}  // namespace

std::chrono::steady_clock::duration grpc_delay(std::int64_t ms) {
    using Clock = std::chrono::steady_clock;
    if (ms <= 0) return Clock::duration::zero();
    // Past what the clock can count the wait is as long as the clock goes (the timer saturates).
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()).count();
    if (ms >= longest) return Clock::duration::max();
    return std::chrono::milliseconds(ms);
}

std::expected<std::shared_ptr<const GrpcPracticeState>, std::string> practice_grpc_state(ReflectionOffer offer) {
    auto pool = practice_pool();
    if (!pool) return std::unexpected(pool.error());
    auto state = std::make_shared<GrpcPracticeState>();
    state->pool = std::move(*pool);
    state->reflection = offer;
    state->run_call = run_grpc_call;
    return state;
}

core::Task<void> run_grpc_call(GrpcCall call) {
    if (call.reflection_version) {
        auto task = reflect(std::move(call));
        co_return co_await std::move(task);
    }
    const auto method = call.method;
    if (method == "Unary" || method == "ServerStream") {
        auto task = answer_one(std::move(call), method == "ServerStream");
        co_return co_await std::move(task);
    }
    if (method == "ClientStream") {
        auto task = collect(std::move(call));
        co_return co_await std::move(task);
    }
    if (method == "Bidi") {
        auto task = bidi(std::move(call));
        co_return co_await std::move(task);
    }
    if (method == "Metadata") {
        auto task = metadata(std::move(call));
        co_return co_await std::move(task);
    }
    finish_grpc_call(call.output, 12, "unknown method " + method);
}

core::Task<std::expected<TestServer, std::string>> start_practice_grpc(ReflectionOffer offer) {
    auto state = practice_grpc_state(offer);
    if (!state) co_return std::unexpected("test proto compiles: " + state.error());
    auto shared = *state;
    servers::http::Service service = [shared](servers::http::ServerRequest request, servers::http::RequestContext) {
        return serve_grpc(std::move(request), shared);
    };
    auto started = TestServer::serve({boost::asio::ip::address_v4::loopback(), 0}, nullptr, std::move(service),
                                     limits::idle_wait, true);
    auto server = co_await std::move(started);
    constexpr std::string_view plain = "bind test server";
    if (!server && server.error().starts_with(plain))
        co_return std::unexpected("bind grpc test server" + server.error().substr(plain.size()));
    co_return server;
}

}  // namespace tavrel::testkit::grpc
