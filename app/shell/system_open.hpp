#pragma once
// Opening an address outside the program, with the system's default handler for its scheme (the
// browser for a web page, the mail program for mailto:, whatever the desktop has for the rest).
#include <optional>
#include <string>

namespace tavrel::app::shell {

// Nothing once the handler has been started; otherwise the system's reason (no handler for the
// scheme, a handler that could not be started).
std::optional<std::string> open_with_system(const std::string& uri);

}  // namespace tavrel::app::shell
