#pragma once
// A saved response example of a request: what the server answered once, kept for documentation
// and for mocks made from the request.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

struct Example {
    std::string name;
    std::uint16_t status = 200;
    std::vector<KeyValue> headers;
    std::string body;
    std::string url;  // the address recorded with the example

    static constexpr std::string_view record_name = "Example";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("name", &Example::name), rec::field("status", &Example::status),
                          rec::field("headers", &Example::headers, Omit::when_default),
                          rec::field("body", &Example::body, Omit::when_default),
                          rec::field("url", &Example::url, Omit::when_default)};
    }
    bool operator==(const Example&) const = default;

    static json::ReadResult<std::vector<Example>> list_from_value(Json v) {
        return rec::from_value<std::vector<Example>>(std::move(v));
    }
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Example)
