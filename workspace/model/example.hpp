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

    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<Example>> list_from_value(Json v) {
        return rec::from_value<std::vector<Example>>(std::move(v));
    }
    // As `list_from_value`, recording the path (from `at`) of every key that an example or one of
    // its header rows does not know.
    static json::ReadResult<std::vector<Example>> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                     rec::Warnings& warnings);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Example)
