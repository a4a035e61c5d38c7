// Feeds arbitrary bytes, read as JSON, to the record readers of a server definition's sections and
// the mock records (the whole definition has fuzz_json_servers): each reader runs over the parsed
// value and over the text, and what it reads must write and read back equal (the readers abort
// otherwise). One group of readers per target keeps the features an input touches few, so
// libFuzzer's bookkeeping stays cheap; the JSON text reader itself has fuzz_json_text. The first
// byte picks the one reader an input goes to; the rest is its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "fuzz/model/server_readers.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pick = data[0];  // the first byte picks the reader, the rest is its JSON
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto parsed = json::parse_json(text);
    fuzz::fuzz_server_section_reader(pick, parsed ? *parsed : Json(), text);
    return 0;
}
