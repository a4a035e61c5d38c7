// Feeds arbitrary bytes to the YAML reader as a workspace file, read into a few model records.
// Invariants: nothing crashes, overflows the stack or expands aliases without bound; a record
// that reads writes back as YAML that reads as the same record, and writing that gives the same
// text again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "workspace/model/request_parts.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

using namespace tavrel;
using namespace tavrel::workspace;

namespace {

template <class T>
void check_round_trip(std::string_view text) {
    auto rec = yaml::from_yaml_text<T>(text);
    if (!rec) return;
    auto written = yaml::to_yaml_text(*rec);
    if (!written) std::abort();  // every record read from YAML has a written form
    auto again = yaml::from_yaml_text<T>(*written);
    if (!again || !(*again == *rec)) std::abort();
    auto rewritten = yaml::to_yaml_text(*again);
    if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip<std::vector<KeyValue>>(text);
    check_round_trip<std::optional<OpenApiOperation>>(text);
    check_round_trip<Scripts>(text);
    check_round_trip<std::optional<StreamUntil>>(text);
    (void)yaml::from_yaml_text<Json>(text);  // whole trees, aliases followed
    auto doc = yaml::Document::parse(text);
    yaml::ReadState state(doc);
    std::uint32_t pos = 0;
    yaml::YamlSrc src(state, pos);
    (void)src.buffered();
    return 0;
}
