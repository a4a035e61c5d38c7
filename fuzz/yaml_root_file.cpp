// Feeds arbitrary bytes to the reader of the root "tavrel.yaml". Invariants: nothing crashes, overflows the stack or
// grows without bound (the YAML layer caps nesting and alias expansion); a file that reads writes
// back as a text that reads as the same record and writes the same text again.
#include <cstdint>
#include <string_view>

#include "fuzz/yaml_file_round_trip.hpp"
#include "workspace/model/workspace_settings.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    workspace::WorkspaceMeta rec;
    (void)fuzz::check_file_round_trip(text, rec);
    return 0;
}
