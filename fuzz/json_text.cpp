// Feeds arbitrary bytes to the JSON text reader and to every record reader of the workspace model.
// Invariants: nothing crashes or overflows the stack; a value that parses prints and parses back
// equal; a record read from text reads the same from the parsed value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/auth_fuzz.hpp"
#include "workspace/model/request_fuzz.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/scenario_fuzz.hpp"
#include "workspace/model/server_fuzz.hpp"
#include "workspace/model/workspace_fuzz.hpp"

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
    workspace::fuzz_request_readers(value, text);
    workspace::fuzz_auth_settings_readers(value, text);
    workspace::fuzz_server_readers(value, text);
    workspace::fuzz_workspace_readers(value, text);
    workspace::fuzz_scenario_readers(value, text);
    return 0;
}
