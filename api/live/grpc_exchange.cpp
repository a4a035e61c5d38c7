#include "api/live/grpc_exchange.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/case.hpp"

namespace tavrel::api::live {

std::string grpc_exchange_body(std::size_t entries, const std::vector<std::string>& received) {
    if (entries == 1) return received.size() == 1 ? received.front() : std::string();
    Json list = Json::array();
    for (const auto& m : received) {
        auto parsed = Json::parse(m, nullptr, false);
        list.push_back(parsed.is_discarded() ? Json(nullptr) : std::move(parsed));
    }
    return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

void add_grpc_status_header(engine::http::Headers& headers, std::uint32_t code) {
    const bool present =
        std::ranges::any_of(headers, [](const auto& h) { return text::iequals(h.name, "grpc-status"); });
    if (!present) headers.push_back({"grpc-status", std::to_string(code)});
}

}  // namespace tavrel::api::live
