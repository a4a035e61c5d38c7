// Feeds arbitrary bytes, read as JSON, to the record readers of auth, settings, application state
// and outgoing messages: each reader runs over the parsed value and over the text, and what it
// reads must write and read back equal (the readers abort otherwise). One group of readers per
// target keeps the features an input touches few, so libFuzzer's bookkeeping stays cheap; the JSON
// text reader itself has fuzz_json_text.
#include <cstdint>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "fuzz/model/auth_readers.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    fuzz::fuzz_auth_settings_readers(parsed ? *parsed : Json(), text);
    return 0;
}
