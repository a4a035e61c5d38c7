// Feeds arbitrary text to the Postman readers: collections of every format and environments.
// Invariants: nothing crashes or throws, whatever the JSON holds where a collection keeps its
// items, URLs, bodies, auth and variables.
#include <cstdint>
#include <string>

#include "core/json/text_reader.hpp"
#include "formats/postman/import.hpp"

using namespace tavrel::formats::postman;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto doc = tavrel::core::json::parse_json(input);
    if (!doc) return 0;
    if (is_postman_collection(*doc)) (void)import_postman_document(*doc);
    if (is_postman_environment(*doc)) (void)parse_postman_environment(input);
    return 0;
}
