// Feeds arbitrary bytes, read as JSON, to the reader of a whole server definition (its sections
// and mock records read alone have fuzz_json_server_sections): it runs over the parsed value and
// over the text, and what it reads must write and read back equal (the reader aborts otherwise). One group of readers per target
// keeps the features an input touches few, so libFuzzer's bookkeeping stays cheap; the JSON text
// reader itself has fuzz_json_text.
#include <cstdint>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "fuzz/model/server_readers.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    fuzz::fuzz_server_reader(parsed ? *parsed : Json(), text);
    return 0;
}
