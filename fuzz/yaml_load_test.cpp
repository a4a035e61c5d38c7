// Feeds arbitrary bytes to the YAML reader of a load test. Invariants: nothing crashes, overflows the
// stack or grows without bound (the readers' nesting budget and alias work cap hold); a record
// that reads writes back as YAML that reads as the same record and writes the same text again.
#include <cstdint>
#include <string_view>

#include "fuzz/yaml_item_round_trip.hpp"
#include "workspace/model/load_test.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    workspace::LoadTest rec;
    (void)fuzz::check_item_round_trip(text, rec);
    return 0;
}
