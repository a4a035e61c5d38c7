#include "core/text/quote.hpp"

namespace tavrel::core::text {

std::string escape_quoted(std::string_view value, LineBreaks breaks) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if ((c == '\r' || c == '\n') && breaks == LineBreaks::as_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrel::core::text
