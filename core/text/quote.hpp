#pragma once
// The inside of an HTTP quoted-string (header parameters, auth attributes, multipart names):
// "\" and the double quote get a backslash before them; the caller writes the outer quotes.
#include <string>
#include <string_view>

namespace tavrel::core::text {

// What happens to CR and LF, which a quoted-string cannot carry.
enum class LineBreaks : bool {
    keep,      // copied (the caller knows the value has none, or the peer checks)
    as_space,  // each becomes a space, so a value can never start a new header line
};

std::string escape_quoted(std::string_view value, LineBreaks breaks = LineBreaks::keep);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
