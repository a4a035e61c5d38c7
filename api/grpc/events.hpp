#pragma once
// The inner events of a live gRPC call, as the front end receives them inside the "grpc"
// application event (beside "sessionId"): the response headers, each message both ways, a message
// that could not be read, the end with its status, and notes of the on-connect steps. Each kind
// is a record written with "type" first.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "api/live/events.hpp"
#include "api/results/grpc.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "engine/http/timing.hpp"

namespace tavrel::api::grpc {

struct GrpcHeadersItem {
    std::vector<results::HeaderField> headers;
    double timestamp = 0;

    static constexpr std::string_view record_name = "variant GrpcEvent::Headers";
    static constexpr auto fields() {
        return std::tuple{rec::field("headers", &GrpcHeadersItem::headers),
                          rec::field("timestamp", &GrpcHeadersItem::timestamp)};
    }
};

struct GrpcMessageItem {
    results::GrpcMessage message;

    static constexpr std::string_view record_name = "variant GrpcEvent::Message";
    static constexpr auto fields() { return std::tuple{rec::field("message", &GrpcMessageItem::message)}; }
};

struct GrpcEndItem {
    results::GrpcStatus status;
    std::vector<results::HeaderField> trailers;
    engine::http::Timing timing;

    static constexpr std::string_view record_name = "variant GrpcEvent::End";
    static constexpr auto fields() {
        return std::tuple{rec::field("status", &GrpcEndItem::status), rec::field("trailers", &GrpcEndItem::trailers),
                          rec::field("timing", &GrpcEndItem::timing)};
    }
};

struct GrpcEventRecord
    : std::variant<GrpcHeadersItem, GrpcMessageItem, live::LiveErrorEvent, live::LiveInfoEvent, GrpcEndItem> {
    using variant_type =
        std::variant<GrpcHeadersItem, GrpcMessageItem, live::LiveErrorEvent, live::LiveInfoEvent, GrpcEndItem>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "GrpcEvent";
    static constexpr std::array<std::string_view, 5> variant_names = {"headers", "message", "error", "info", "end"};
};

}  // namespace tavrel::api::grpc
