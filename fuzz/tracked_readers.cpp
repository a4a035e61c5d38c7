// Reads arbitrary JSON values through the tracked readers the agent tools use (requests, servers,
// load tests and mock routes) and through their plain twins. Invariants: nothing crashes or
// overflows the stack; the tracked reader gives exactly the plain reader's record, or the same
// error, whatever it recorded (so a value with no unknown key reads exactly as the plain reader
// reads it); the list of recorded paths stays bounded; and a value without objects records none.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/server.hpp"

using namespace tavrel;

namespace {

bool holds_object(const Json& v) {
    if (v.is_object()) return true;
    if (v.is_array())
        for (const auto& e : v)
            if (holds_object(e)) return true;
    return false;
}

template <class R>
void same_as_plain(const Json& value) {
    rec::Warnings warnings;
    auto tracked = R::from_value_tracked(value, rec::root_path, warnings);
    auto plain = R::from_value(value);
    if (tracked.has_value() != plain.has_value()) std::abort();
    if (tracked && !(*tracked == *plain)) std::abort();
    if (!tracked && tracked.error().message != plain.error().message) std::abort();
    if (!warnings.empty() && !holds_object(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse_json(text);
    if (!parsed) return 0;
    same_as_plain<workspace::Request>(*parsed);
    same_as_plain<workspace::Server>(*parsed);
    same_as_plain<workspace::MockRoute>(*parsed);
    same_as_plain<workspace::LoadTest>(*parsed);
    return 0;
}
