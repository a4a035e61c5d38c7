#include "formats/postman/value_text.hpp"

#include "core/json/write.hpp"

namespace tavrel::formats {

std::string json_value_as_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get_ref<const std::string&>();
    return json::write_compact(v);
}

}  // namespace tavrel::formats
