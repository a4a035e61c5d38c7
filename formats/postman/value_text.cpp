#include "formats/postman/value_text.hpp"

namespace tavrel::formats {

std::string json_value_as_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get_ref<const std::string&>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrel::formats
