#include "core/url/percent.hpp"

namespace tavrel::core::url {
void form_urlencode_into(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == ' ') out += '+';
        else percent_encode_into(out, bytes.substr(i, 1), sets::form_urlencoded);
    }
}

std::string form_urlencode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    form_urlencode_into(out, bytes);
    return out;
}

bool replace_invalid_utf8(std::string_view bytes, std::string& out) {
    if (text::is_valid_utf8(bytes)) return false;
    out = text::lossy_utf8(bytes);
    return true;
}

}  // namespace tavrel::core::url
