// Feeds arbitrary bytes to the reader of a request file. Invariants: nothing crashes, overflows
// the stack or grows without bound (the YAML layer caps nesting and alias expansion); a file that
// reads writes back as a text that reads as the same request and writes the same text again; the
// request's history text reads back as the same request.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/yaml_file_round_trip.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/model/request.hpp"

using namespace tavrel;
using namespace tavrel::workspace;

namespace {

std::string mark(std::string_view s) { return "<" + std::string(s) + ">"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Request request;
    if (fuzz::check_file_round_trip(text, request)) {
        const auto stored = files::write_request_text(request, mark);
        auto back = files::read_request_text(stored, [](std::string_view s) -> std::optional<std::string> {
            if (s.size() < 2 || s.front() != '<' || s.back() != '>') return std::nullopt;
            return std::string(s.substr(1, s.size() - 2));
        });
        if (!back || !(*back == request)) std::abort();
    }
    return 0;
}
