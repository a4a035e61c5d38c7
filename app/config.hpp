#pragma once
// The desktop program's fixed configuration: identity, the one main window and the content
// security policy of every page it serves. Nothing here changes while the program runs; user
// preferences live in the application core's settings file.
#include <string_view>

#include "mcp/data_dir.hpp"

namespace tavrel::app::config {

inline constexpr std::string_view product_name = "Tavrel";
inline constexpr std::string_view program_name = "tavrel-desktop";
// The application identifier: the single-instance bus name and the per-user data folder's name
// (the command-line program finds the same folder by the same identifier).
inline constexpr std::string_view identifier = mcp::app_identifier;

inline constexpr std::string_view window_label = "main";
// The Quit menu entry: its id, also the name of the application action it activates
// ("app.tv-quit"), and its keyboard shortcut.
inline constexpr std::string_view quit_menu_item = "tv-quit";
inline constexpr std::string_view quit_accelerator = "<Primary>q";
inline constexpr std::string_view window_title = "Tavrel";
inline constexpr int window_width = 1360;
inline constexpr int window_height = 860;
inline constexpr int window_min_width = 900;
inline constexpr int window_min_height = 560;

// The in-program scheme and host that serve the embedded front end; the entry page's address.
inline constexpr std::string_view asset_scheme = "tavrel";
inline constexpr std::string_view asset_host = "app";
inline constexpr std::string_view embedded_entry_url = "tavrel://app/index.html";
// A development build (-DTAVREL_DEVELOPMENT_FRONTEND=ON) shows the front end's development server
// instead of the embedded files, and takes that server's pages for its own.
inline constexpr std::string_view development_url = "http://localhost:14200/";
#ifdef TAVREL_DEVELOPMENT_FRONTEND
inline constexpr bool development_frontend = true;
inline constexpr std::string_view entry_url = development_url;
#else
inline constexpr bool development_frontend = false;
inline constexpr std::string_view entry_url = embedded_entry_url;
#endif

// Scripts only from the embedded files (no inline script), no connection of the page's own: every
// request goes through `rpc`. Hashes of the embedded scripts are added to "script-src" on serving.
inline constexpr std::string_view content_security_policy =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
    "frame-src 'self' data: blob:; font-src 'self' data:";

// Packaging: what a bundle of the program carries.
inline constexpr std::string_view bundle_icons[] = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                    "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::string_view bundle_licence = "MIT OR Apache-2.0";
// The command-line program, shipped beside the desktop program (its agent bridge starts the
// desktop program found beside it).
inline constexpr std::string_view bundle_external_binaries[] = {"binaries/tavrel"};
inline constexpr std::string_view bundle_minimum_system_version = "15.0";

// The updater's settings: an update's signature must name the version it was signed for, and on
// Windows the installer runs passively. The manifest addresses and the key are the build's
// (update/build_config.hpp).
inline constexpr bool updater_require_signed_version = true;
inline constexpr std::string_view updater_windows_install_mode = "passive";

}  // namespace tavrel::app::config
