// Feeds arbitrary bytes to the JSON text reader and to the record readers over text and values.
// Invariants: nothing crashes or overflows the stack; a value that parses prints and parses back
// equal; a record read from text reads the same from the parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/request_parts.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    if (parsed) {
        auto again = json::parse_json(parsed->dump());
        if (!again || *again != *parsed) std::abort();
        (void)rec::from_value<std::vector<workspace::KeyValue>>(*parsed);
        (void)rec::from_value<std::optional<workspace::StreamUntil>>(*parsed);
        (void)rec::from_buffered<std::optional<workspace::RepeatUntil>>(json::buffer_json(Json(*parsed)));
    }
    auto rows = rec::from_text<std::vector<workspace::KeyValue>>(text);
    if (rows && parsed) {
        auto from_value = rec::from_value<std::vector<workspace::KeyValue>>(*parsed);
        if (!from_value || *from_value != *rows) std::abort();
    }
    (void)rec::from_text<std::optional<workspace::OpenApiOperation>>(text);
    return 0;
}
