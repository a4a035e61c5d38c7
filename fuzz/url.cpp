// Parses arbitrary bytes as a URL (alone and against a base) and as form parameters. A URL that
// parses must serialize to text that parses back to the same URL.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url/form_params.hpp"
#include "core/url/url.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto u = url::parse(text);
    if (u) {
        auto again = url::parse(u->href());
        if (!again || again->href() != u->href()) std::abort();
    }
    static const auto base = url::parse("https://user:pw@example.test:8443/a/b/c?q=1#f");
    if (auto rel = url::parse(text, &*base)) {
        auto again = url::parse(rel->href());
        if (!again || again->href() != rel->href()) std::abort();
    }
    auto params = url::FormParams::parse(text);
    auto back = url::FormParams::parse(params.serialize());
    if (back.serialize() != params.serialize()) std::abort();
    return 0;
}
