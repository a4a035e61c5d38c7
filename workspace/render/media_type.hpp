#pragma once
// The media type of a file sent as a body or a multipart part, guessed from its name.
#include <string_view>

namespace tavrel::workspace::render {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// By the extension after the last "." (letter case ignored); a name without one, or whose only
// "." starts it (".env"), and an extension the table does not know give `kOctetStream`.
std::string_view media_type_for_file_name(std::string_view file_name);

}  // namespace tavrel::workspace::render
