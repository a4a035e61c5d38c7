#include "app/shell/system_open.hpp"

#include <gio/gio.h>

namespace tavrel::app::shell {

std::optional<std::string> open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "cannot open " + uri;
        g_clear_error(&error);
        return text;
    }
    return std::nullopt;
}

}  // namespace tavrel::app::shell
