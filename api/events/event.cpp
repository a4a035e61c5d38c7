#include "api/events/event.hpp"

namespace tavrel::api::events {

Json to_value(const ApiEvent& e) { return rec::to_value(e); }

std::string serialize(const ApiEvent& e) {
    return to_value(e).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrel::api::events
