// Feeds arbitrary bytes to the reader of "academy-progress.json".
// Invariants: nothing crashes; a record that reads writes a text that reads back equal and
// writes again the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "academy/progress.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto record = academy::Progress::from_json(text);
    if (!record) return 0;
    auto written = record->pretty_text();
    if (!written) std::abort();
    auto back = academy::Progress::from_json(*written);
    if (!back || !(*back == *record)) std::abort();
    auto again = back->pretty_text();
    if (!again || *again != *written) std::abort();
    return 0;
}
