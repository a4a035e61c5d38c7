// Feeds arbitrary bytes to the JSON text reader. Invariants: nothing crashes or overflows the
// stack; a value that parses prints and parses back equal. The record readers fed from JSON have
// targets of their own (fuzz_json_requests, fuzz_json_auth, fuzz_json_servers, fuzz_json_workspace,
// fuzz_json_scenarios), so an input here touches only the reader's own code.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/text_reader.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    if (!parsed) return 0;
    auto again = json::parse_json(parsed->dump());
    if (!again || *again != *parsed) std::abort();
    return 0;
}
