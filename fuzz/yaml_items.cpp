// Feeds arbitrary bytes to the YAML readers of the server, load-test and scenario files.
// Invariants: nothing crashes, overflows the stack or grows without bound (the readers' nesting
// budget and alias work cap hold); a record that reads writes back as YAML that reads as the same
// record, and writing that gives the same text again. A scenario may refuse to be written only
// when its steps nest past what the readers take back (an empty value read at the last level is
// written as "[]" one level deeper). A server's fingerprint does not change across the round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/files/server_definition.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/model/server.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

using namespace tavrel;
using namespace tavrel::workspace;

namespace {

constexpr std::string_view kTooDeep = "collections are nested more than";

template <class T>
const T* check_round_trip(std::string_view text, T& keep) {
    auto rec = yaml::from_yaml_text<T>(text);
    if (!rec) return nullptr;
    auto written = yaml::to_yaml_text(*rec);
    if (!written) {
        if (written.error().message.starts_with(kTooDeep)) return nullptr;
        std::abort();
    }
    auto again = yaml::from_yaml_text<T>(*written);
    if (!again || !(*again == *rec)) std::abort();
    auto rewritten = yaml::to_yaml_text(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    keep = std::move(*rec);
    return &keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        Server server;
        if (const Server* s = check_round_trip(text, server)) {
            auto print = server_fingerprint(*s);
            auto json = Server::from_value(s->to_value());
            if (!print || !json || !(*json == *s)) std::abort();  // texts read from YAML are UTF-8
            auto again = server_fingerprint(*json);
            if (!again || *again != *print) std::abort();
        }
    }
    {
        LoadTest load;
        (void)check_round_trip(text, load);
    }
    {
        Scenario scenario;
        (void)check_round_trip(text, scenario);
    }
    return 0;
}
