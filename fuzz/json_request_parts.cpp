// Feeds arbitrary bytes, read as JSON, to the record readers of a request's parts (body, settings,
// connection options, saved messages, examples), the header rows, stream and repeat stops and
// OpenAPI operation marks (the whole request has fuzz_json_requests): each reader runs over the
// parsed value and over the text, and what it reads must write and read back equal (the readers
// abort otherwise). One group of readers per target keeps the features an input touches few, so
// libFuzzer's bookkeeping stays cheap; the JSON text reader itself has fuzz_json_text. The first
// byte picks the one part reader an input goes to; the rest is its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "fuzz/model/request_readers.hpp"
#include "workspace/model/request_parts.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pick = data[0];  // the first byte picks the reader, the rest is its JSON
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto parsed = json::parse_json(text);
    if (parsed) {
        (void)rec::from_value<std::optional<workspace::StreamUntil>>(*parsed);
        (void)rec::from_buffered<std::optional<workspace::RepeatUntil>>(json::buffer_json(Json(*parsed)));
    }
    auto rows = rec::from_text<std::vector<workspace::KeyValue>>(text);
    if (rows && parsed) {
        auto from_value = rec::from_value<std::vector<workspace::KeyValue>>(*parsed);
        if (!from_value || *from_value != *rows) std::abort();
    }
    (void)rec::from_text<std::optional<workspace::OpenApiOperation>>(text);
    fuzz::fuzz_request_part_reader(pick, parsed ? *parsed : Json(), text);
    return 0;
}
