#pragma once
// The result of "grpc.describe": the services of a schema with their methods, and what the
// schema was read from. A method's record is also the "method" of a started call.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::results {

struct GrpcMethodView {
    std::string path;  // "package.Service/Method"
    std::string name;
    bool client_streaming = false;
    bool server_streaming = false;
    std::string input_type;
    std::string output_type;
    std::string example;  // the input message with every field at its default, as JSON text

    static constexpr std::string_view record_name = "GrpcMethodView";
    static constexpr auto fields() {
        using R = GrpcMethodView;
        return std::tuple{rec::field("path", &R::path),
                          rec::field("name", &R::name),
                          rec::field("clientStreaming", &R::client_streaming),
                          rec::field("serverStreaming", &R::server_streaming),
                          rec::field("inputType", &R::input_type),
                          rec::field("outputType", &R::output_type),
                          rec::field("example", &R::example)};
    }
    bool operator==(const GrpcMethodView&) const = default;
};

struct GrpcServiceView {
    std::string name;
    std::vector<GrpcMethodView> methods;

    static constexpr std::string_view record_name = "GrpcServiceView";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &GrpcServiceView::name), rec::field("methods", &GrpcServiceView::methods)};
    }
    bool operator==(const GrpcServiceView&) const = default;
};

struct GrpcDescribeResult {
    std::vector<GrpcServiceView> services;
    std::string source;  // "proto files", "reflection v1", "reflection v1alpha"

    static constexpr std::string_view record_name = "GrpcDescribeResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("services", &GrpcDescribeResult::services),
                          rec::field("source", &GrpcDescribeResult::source)};
    }
    bool operator==(const GrpcDescribeResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcMethodView)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcServiceView)
TAVREL_RECORD_EXTERN(tavrel::api::results::GrpcDescribeResult)
