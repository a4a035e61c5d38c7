// Feeds arbitrary bytes, read as JSON, to the reader of a whole saved request: it runs over the
// parsed value and over the text, and what it reads must write and read back equal (the reader
// aborts otherwise). The request's parts read alone have fuzz_json_request_parts, the JSON text
// reader fuzz_json_text: one group of readers per target keeps the features an input touches
// few, so libFuzzer's bookkeeping stays cheap.
#include <cstdint>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "fuzz/model/request_readers.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    fuzz::fuzz_request_reader(parsed ? *parsed : Json(), text);
    return 0;
}
