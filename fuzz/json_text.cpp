// Feeds arbitrary bytes to the JSON text reader and to every record reader of the workspace model.
// Invariants: nothing crashes or overflows the stack; a value that parses prints and parses back
// equal; a record read from text reads the same from the parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "fuzz/model/auth_readers.hpp"
#include "fuzz/model/request_readers.hpp"
#include "fuzz/model/scenario_readers.hpp"
#include "fuzz/model/server_readers.hpp"
#include "fuzz/model/workspace_readers.hpp"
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

    // Every model reader, over the value and the text; each checks that what it reads writes and
    // reads back equal.
    const Json value = parsed ? *parsed : Json();
    fuzz::fuzz_request_readers(value, text);
    fuzz::fuzz_auth_settings_readers(value, text);
    fuzz::fuzz_server_readers(value, text);
    fuzz::fuzz_workspace_readers(value, text);
    fuzz::fuzz_scenario_readers(value, text);
    return 0;
}
