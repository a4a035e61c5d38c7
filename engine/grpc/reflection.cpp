#include "engine/grpc/reflection.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/grpc/channel.hpp"
#include "engine/grpc/framing.hpp"
#include "engine/grpc/response_stream.hpp"
#include "engine/grpc/schema_pool.hpp"
#include "engine/http/options.hpp"
#include "engine/http/transport_stream.hpp"
#include "grpc/reflection/v1/reflection.pb.h"

namespace tavrel::engine::grpc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace refl = ::grpc::reflection::v1;

namespace {

constexpr std::chrono::seconds default_reflection_timeout{120};
constexpr std::string_view reflection_service_prefix = "grpc.reflection.";

struct Version {
    std::string_view label;
    std::string_view path;
};
constexpr Version versions[] = {
    {"v1", "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo"},
    {"v1alpha", "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"},
};

std::unexpected<EngineError> protocol_error(std::string message) {
    return http::fail(ErrorKind::protocol, std::move(message));
}

std::unexpected<EngineError> answer_error(std::string_view context, const refl::ErrorResponse& e) {
    return std::unexpected(reflection_status_error(context, e.error_code(), e.error_message()));
}

struct NotOffered {};

// One reflection stream: requests and answers strictly alternate.
struct ReflectionStream {
    std::shared_ptr<http::detail::DuplexStream> stream;
    GrpcResponseStream answers;
    std::size_t requests = 0;
};

using Exchange = std::variant<refl::ServerReflectionResponse, NotOffered>;

core::Task<Result<Exchange>> reflection_exchange(ReflectionStream* rs, refl::ServerReflectionRequest request) {
    if (++rs->requests > max_reflection_requests)
        co_return protocol_error(fmt::format("Reflection needed more than {} requests; add the .proto files instead",
                                             max_reflection_requests));
    if (auto fed = co_await rs->stream->feed(grpc_frame_message(request.SerializeAsString())); !fed)
        co_return std::unexpected(fed.error());
    for (;;) {
        auto item = co_await rs->answers.next();
        if (std::holds_alternative<ResponseHeaders>(item)) continue;
        if (auto* m = std::get_if<ResponseMessage>(&item)) {
            refl::ServerReflectionResponse response;
            if (!response.ParseFromString(m->bytes))
                co_return protocol_error(
                    "Invalid reflection response: failed to decode Protobuf message: "
                    "invalid ServerReflectionResponse encoding");
            if (response.message_response_case() == refl::ServerReflectionResponse::MESSAGE_RESPONSE_NOT_SET ||
                response.message_response_case() == refl::ServerReflectionResponse::kAllExtensionNumbersResponse)
                co_return protocol_error("Empty reflection response");
            co_return Exchange{std::move(response)};
        }
        if (auto* st = std::get_if<ResponseStatus>(&item)) {
            if (st->status.code == 12) co_return Exchange{NotOffered{}};
            co_return std::unexpected(reflection_failed_error(st->status.code_name, st->status.message));
        }
        co_return protocol_error("Reflection stream ended");
    }
}

struct ReflectedFiles {
    std::map<std::string, pb::FileDescriptorProto> files;
    std::vector<std::string> order;  // names in arrival order
    std::set<std::string> known_services;
    std::size_t total_bytes = 0;
    std::vector<std::string> listed;

    Result<void> add_file(pb::FileDescriptorProto fd) {
        if (files.contains(fd.name())) return {};
        if (files.size() >= max_reflected_files || total_bytes > max_reflected_bytes)
            return protocol_error(
                fmt::format("Reflection sent more than {} files or {} MB of definitions; add the .proto files instead",
                            max_reflected_files, max_reflected_bytes >> 20));
        for (const auto& svc : fd.service())
            known_services.insert(fd.package().empty() ? svc.name() : fmt::format("{}.{}", fd.package(), svc.name()));
        order.push_back(fd.name());
        files.emplace(fd.name(), std::move(fd));
        return {};
    }

    Result<void> add_response(const refl::ServerReflectionResponse& r, std::string_view context) {
        if (r.has_error_response()) return answer_error(context, r.error_response());
        if (!r.has_file_descriptor_response()) return protocol_error("Unexpected reflection response");
        for (const auto& bytes : r.file_descriptor_response().file_descriptor_proto()) {
            total_bytes += bytes.size();
            pb::FileDescriptorProto fd;
            if (!fd.ParseFromString(bytes))
                return protocol_error(
                    "Invalid file descriptor from reflection: failed to decode Protobuf message: "
                    "invalid FileDescriptorProto encoding");
            if (auto r2 = add_file(std::move(fd)); !r2) return r2;
        }
        return {};
    }

    std::vector<std::string> missing_dependencies() const {
        std::set<std::string> missing;
        for (const auto& [name, fd] : files)
            for (const auto& dep : fd.dependency())
                if (!files.contains(dep)) missing.insert(dep);
        return {missing.begin(), missing.end()};
    }
};

// One attempt with one protocol version; NotOffered moves on to the next version.
core::Task<Result<std::variant<GrpcSchema, NotOffered>>> reflect_attempt(const GrpcChannel* channel, Headers headers,
                                                                         Version version) {
    using Out = std::variant<GrpcSchema, NotOffered>;
    auto opened = channel->send_request(version.path, std::move(headers));
    if (!opened) co_return std::unexpected(opened.error());
    ReflectionStream rs{*opened, GrpcResponseStream(*opened, channel->target.tls, std::chrono::steady_clock::now())};
    ReflectedFiles collected;

    refl::ServerReflectionRequest list;
    list.set_list_services("");
    auto listed = co_await reflection_exchange(&rs, list);
    if (!listed) co_return std::unexpected(listed.error());
    if (std::holds_alternative<NotOffered>(*listed)) co_return Out{NotOffered{}};
    const auto& lr = std::get<refl::ServerReflectionResponse>(*listed);
    if (lr.has_error_response()) co_return answer_error("list the services", lr.error_response());
    if (!lr.has_list_services_response()) co_return protocol_error("Unexpected reflection response");
    for (const auto& s : lr.list_services_response().service()) collected.listed.push_back(s.name());

    for (const auto& name : collected.listed) {
        if (name.starts_with(reflection_service_prefix) || collected.known_services.contains(name)) continue;
        refl::ServerReflectionRequest describe;
        describe.set_file_containing_symbol(name);
        auto answer = co_await reflection_exchange(&rs, describe);
        if (!answer) co_return std::unexpected(answer.error());
        if (std::holds_alternative<NotOffered>(*answer)) co_return Out{NotOffered{}};
        if (auto added = collected.add_response(std::get<refl::ServerReflectionResponse>(*answer),
                                                fmt::format("describe {}", name));
            !added)
            co_return std::unexpected(added.error());
    }

    for (auto missing = collected.missing_dependencies(); !missing.empty();
         missing = collected.missing_dependencies()) {
        for (const auto& name : missing) {
            refl::ServerReflectionRequest fetch;
            fetch.set_file_by_filename(name);
            auto answer = co_await reflection_exchange(&rs, fetch);
            if (!answer) co_return std::unexpected(answer.error());
            if (std::holds_alternative<NotOffered>(*answer)) co_return Out{NotOffered{}};
            const auto& r = std::get<refl::ServerReflectionResponse>(*answer);
            const auto context = fmt::format("fetch {}", name);
            if (r.has_error_response()) {
                auto builtin = well_known_file(name);
                if (!builtin) co_return answer_error(context, r.error_response());
                pb::FileDescriptorProto fd;
                fd.ParseFromString(*builtin);
                if (auto added = collected.add_file(std::move(fd)); !added) co_return std::unexpected(added.error());
            } else if (auto added = collected.add_response(r, context); !added) {
                co_return std::unexpected(added.error());
            }
            if (!collected.files.contains(name))
                co_return protocol_error(
                    fmt::format("Reflection did not return '{}', which the services depend on", name));
        }
    }
    // Ends the request stream; no further answer is awaited.
    (void)co_await rs.stream->feed(std::nullopt);

    std::vector<std::string> serialized;
    for (const auto& name : collected.order) serialized.push_back(collected.files.at(name).SerializeAsString());
    auto pool = build_reflection_pool(serialized);
    if (!pool) co_return std::unexpected(pool.error());
    co_return Out{
        GrpcSchema::make(std::move(*pool), std::move(collected.listed), fmt::format("reflection {}", version.label))};
}

core::Task<Result<GrpcSchema>> grpc_reflect(GrpcTarget target, EncodedMetadata md, http::ClientOptions options,
                                            http::TlsConfigCache* cache) {
    auto channel = co_await GrpcChannel::connect(std::move(target), std::move(md.authority), std::move(options), cache);
    if (!channel) co_return std::unexpected(channel.error());
    for (const auto& v : versions) {
        auto attempt = co_await reflect_attempt(&*channel, md.headers, v);
        if (!attempt) co_return std::unexpected(attempt.error());
        if (auto* schema = std::get_if<GrpcSchema>(&*attempt)) co_return std::move(*schema);
    }
    co_return protocol_error(
        "The server does not offer reflection (grpc.reflection.v1 or v1alpha). Add the service's "
        ".proto files in the Proto files tab.");
}

}  // namespace

EngineError reflection_status_error(std::string_view action, std::int32_t code, std::string_view message) {
    const auto known = static_cast<std::uint32_t>(std::max<std::int32_t>(code, 0));
    return {fmt::format("Reflection could not {}: {} {}", action, grpc_code_name(known), message), ErrorKind::protocol};
}

EngineError reflection_failed_error(std::string_view status, std::string_view message) {
    return {fmt::format("Reflection failed with {}{}{}", status, message.empty() ? "" : ": ", message),
            ErrorKind::protocol};
}

core::Task<Result<GrpcSchema>> grpc_reflect_with_timeout(std::string target_text, Metadata metadata,
                                                         http::ClientOptions options, http::TlsConfigCache& tls_cache) {
    auto target = parse_grpc_target(target_text);
    if (!target) co_return std::unexpected(target.error());
    auto md = grpc_encode_metadata(metadata, options.send_default_headers);
    if (!md) co_return std::unexpected(md.error());
    const auto limit =
        options.timeout.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(default_reflection_timeout));
    // A time-out too long for the clock to reach bounds nothing.
    const auto deadline = http::deadline_after(std::chrono::steady_clock::now(), limit);
    if (!deadline) co_return co_await grpc_reflect(std::move(*target), std::move(*md), std::move(options), &tls_cache);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(*deadline);
    auto r = co_await (grpc_reflect(std::move(*target), std::move(*md), std::move(options), &tls_cache) ||
                       timer.async_wait(http::use_tuple));
    if (r.index() == 1) co_return std::unexpected(http::timeout_error("Request", limit));
    co_return std::move(std::get<0>(r));
}

}  // namespace tavrel::engine::grpc
