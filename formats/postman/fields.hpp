#pragma once
// Reading members of Postman JSON leniently: a member of the wrong kind reads as absent or as its
// text, never as a failure.
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "formats/postman/value_text.hpp"

namespace tavrel::formats::postman {

inline const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

inline std::string text_of(const Json* v) { return v ? json_value_as_text(*v) : std::string(); }
inline std::string text_member(const Json& obj, std::string_view key) { return text_of(member(obj, key)); }

// true, or the text "true".
inline bool truthy(const Json* v) {
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_string()) return v->get_ref<const std::string&>() == "true";
    return false;
}

}  // namespace tavrel::formats::postman
