// Feeds arbitrary bytes to the YAML reader of a server file. Invariants: nothing crashes,
// overflows the stack or grows without bound (the readers' nesting budget and alias work cap
// hold); a server that reads writes back as YAML that reads as the same server; its fingerprint
// does not change across the round trip, nor through its JSON form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/yaml_item_round_trip.hpp"
#include "workspace/files/server_definition.hpp"
#include "workspace/model/server.hpp"

using namespace tavrel;
using namespace tavrel::workspace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Server server;
    if (const Server* s = fuzz::check_item_round_trip(text, server)) {
        auto print = s->fingerprint();
        auto json = Server::from_value(s->to_value());
        if (!print || !json || !(*json == *s)) std::abort();  // texts read from YAML are UTF-8
        auto again = json->fingerprint();
        if (!again || *again != *print) std::abort();
    }
    return 0;
}
