#include "app/bridge/commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "app/config.hpp"

namespace tavrel::app::bridge {

namespace {
struct CommandEntry {
    std::string_view name;
    Command command;
};
// The commands this program serves. The program's own have bare names: `rpc` carries every
// application call, `quit` ends the program, and the update commands serve the updater. The
// built-in ones are named "plugin:<plug-in>|<command>": the dialogs, the opener, the window
// commands of the page's title bar (a double click on it is the window's internal maximize
// toggle) and the web view's zoom.
constexpr std::array<CommandEntry, 17> kServed{{
    {"plugin:dialog|open", Command::dialog_open},
    {"plugin:dialog|save", Command::dialog_save},
    {"plugin:opener|open_url", Command::open_url},
    {"plugin:webview|set_webview_zoom", Command::set_webview_zoom},
    {"plugin:window|close", Command::close},
    {"plugin:window|internal_toggle_maximize", Command::toggle_maximize},
    {"plugin:window|is_maximized", Command::is_maximized},
    {"plugin:window|minimize", Command::minimize},
    {"plugin:window|request_user_attention", Command::request_user_attention},
    {"plugin:window|start_dragging", Command::start_dragging},
    {"plugin:window|toggle_maximize", Command::toggle_maximize},
    {"quit", Command::quit},
    {"rpc", Command::rpc},
    {"update_check", Command::update_check},
    {"update_download", Command::update_download},
    {"update_info", Command::update_info},
    {"update_install", Command::update_install},
}};

// The built-in commands the page may call, in ascending byte order. Each entry allows the
// program's own pages in the window "main"; two keys are granted by two permissions and so hold
// two entries.
constexpr std::array<CommandPermission, 101> kAllowed{{
    {"plugin:app|bundle_type", 1},
    {"plugin:app|identifier", 1},
    {"plugin:app|name", 1},
    {"plugin:app|register_listener", 1},
    {"plugin:app|remove_listener", 1},
    {"plugin:app|shell_version", 1},
    {"plugin:app|supports_multiple_windows", 1},
    {"plugin:app|version", 1},
    {"plugin:dialog|open", 1},
    {"plugin:dialog|save", 1},
    {"plugin:event|emit", 1},
    {"plugin:event|emit_to", 1},
    {"plugin:event|listen", 1},
    {"plugin:event|unlisten", 1},
    {"plugin:image|from_bytes", 1},
    {"plugin:image|from_path", 1},
    {"plugin:image|new", 1},
    {"plugin:image|rgba", 1},
    {"plugin:image|size", 1},
    {"plugin:menu|append", 1},
    {"plugin:menu|create_default", 1},
    {"plugin:menu|get", 1},
    {"plugin:menu|insert", 1},
    {"plugin:menu|is_checked", 1},
    {"plugin:menu|is_enabled", 1},
    {"plugin:menu|items", 1},
    {"plugin:menu|new", 1},
    {"plugin:menu|popup", 1},
    {"plugin:menu|prepend", 1},
    {"plugin:menu|remove", 1},
    {"plugin:menu|remove_at", 1},
    {"plugin:menu|set_accelerator", 1},
    {"plugin:menu|set_as_app_menu", 1},
    {"plugin:menu|set_as_help_menu_for_nsapp", 1},
    {"plugin:menu|set_as_window_menu", 1},
    {"plugin:menu|set_as_windows_menu_for_nsapp", 1},
    {"plugin:menu|set_checked", 1},
    {"plugin:menu|set_enabled", 1},
    {"plugin:menu|set_icon", 1},
    {"plugin:menu|set_text", 1},
    {"plugin:menu|text", 1},
    {"plugin:opener|open_url", 1},
    {"plugin:path|basename", 1},
    {"plugin:path|dirname", 1},
    {"plugin:path|extname", 1},
    {"plugin:path|is_absolute", 1},
    {"plugin:path|join", 1},
    {"plugin:path|normalize", 1},
    {"plugin:path|resolve", 1},
    {"plugin:path|resolve_directory", 1},
    {"plugin:resources|close", 1},
    {"plugin:tray|get_by_id", 1},
    {"plugin:tray|new", 1},
    {"plugin:tray|remove_by_id", 1},
    {"plugin:tray|set_icon", 1},
    {"plugin:tray|set_icon_as_template", 1},
    {"plugin:tray|set_icon_with_as_template", 1},
    {"plugin:tray|set_menu", 1},
    {"plugin:tray|set_show_menu_on_left_click", 1},
    {"plugin:tray|set_temp_dir_path", 1},
    {"plugin:tray|set_title", 1},
    {"plugin:tray|set_tooltip", 1},
    {"plugin:tray|set_visible", 1},
    {"plugin:webview|get_all_webviews", 1},
    {"plugin:webview|internal_toggle_devtools", 1},
    {"plugin:webview|set_webview_zoom", 1},
    {"plugin:webview|webview_position", 1},
    {"plugin:webview|webview_size", 1},
    {"plugin:window|activity_name", 1},
    {"plugin:window|available_monitors", 1},
    {"plugin:window|close", 1},
    {"plugin:window|current_monitor", 1},
    {"plugin:window|cursor_position", 1},
    {"plugin:window|get_all_windows", 1},
    {"plugin:window|inner_position", 1},
    {"plugin:window|inner_size", 1},
    {"plugin:window|internal_toggle_maximize", 2},
    {"plugin:window|is_always_on_top", 1},
    {"plugin:window|is_closable", 1},
    {"plugin:window|is_decorated", 1},
    {"plugin:window|is_enabled", 1},
    {"plugin:window|is_focused", 1},
    {"plugin:window|is_fullscreen", 1},
    {"plugin:window|is_maximizable", 1},
    {"plugin:window|is_maximized", 2},
    {"plugin:window|is_minimizable", 1},
    {"plugin:window|is_minimized", 1},
    {"plugin:window|is_resizable", 1},
    {"plugin:window|is_visible", 1},
    {"plugin:window|minimize", 1},
    {"plugin:window|monitor_from_point", 1},
    {"plugin:window|outer_position", 1},
    {"plugin:window|outer_size", 1},
    {"plugin:window|primary_monitor", 1},
    {"plugin:window|request_user_attention", 1},
    {"plugin:window|scale_factor", 1},
    {"plugin:window|scene_identifier", 1},
    {"plugin:window|start_dragging", 1},
    {"plugin:window|theme", 1},
    {"plugin:window|title", 1},
    {"plugin:window|toggle_maximize", 1},
}};

// The opener's scope: it opens only what matches one of these (`*` is any run of characters).
constexpr std::array<std::string_view, 4> kOpenerAllow{"mailto:*", "tel:*", "http://*", "https://*"};

bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
}  // namespace

std::span<const CommandPermission> allowed_commands() { return kAllowed; }

bool acl_allows(std::string_view key, std::string_view window_label) {
    const auto found = std::lower_bound(kAllowed.begin(), kAllowed.end(), key,
                                        [](const CommandPermission& p, std::string_view k) { return p.key < k; });
    return found != kAllowed.end() && found->key == key && found->entries > 0 && window_label == config::window_label;
}

bool opener_allows(std::string_view url) {
    return std::any_of(kOpenerAllow.begin(), kOpenerAllow.end(),
                       [&](std::string_view pattern) { return glob_matches(pattern, url); });
}

std::optional<Command> find_command(std::string_view name) {
    for (const auto& c : kServed)
        if (c.name == name) return c.command;
    return std::nullopt;
}

std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string unknown_command(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<Invocation> read_invocation(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto token = message.find("token");
    const auto cmd = message.find("cmd");
    if (token == message.end() || !token->is_string() || cmd == message.end() || !cmd->is_string()) return std::nullopt;
    Invocation out{token->get<std::string>(), cmd->get<std::string>(), Json::object()};
    if (const auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return std::nullopt;
        out.args = *args;
    }
    return out;
}

std::string new_token() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (int i = 0; i < 8; ++i) {
        std::uint32_t v = rd();
        for (int n = 0; n < 8; ++n, v >>= 4) out += kHex[v & 0xF];
    }
    return out;
}

bool token_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

bool is_app_page(std::string_view uri) {
    const std::string prefix = std::string(config::asset_scheme) + "://" + std::string(config::asset_host) + "/";
    if (config::development_frontend && uri.starts_with(config::development_url)) return true;
    return uri.starts_with(prefix);
}

bool microphone_allowed(std::string_view page_uri) {
    // The scheme: a letter, then letters, digits, "+", "-" or ".", up to the first ":".
    const auto colon = page_uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = page_uri.substr(0, colon);
    const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(scheme.front())) return false;
    for (const char c : scheme)
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    if (scheme.size() == config::asset_scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), config::asset_scheme.begin(),
                   [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
        return true;
    return config::development_frontend && page_uri.starts_with(config::development_url);
}

std::optional<Json> refuse(std::string_view expected_token, std::string_view page_uri, std::string_view window_label,
                           const Invocation& call) {
    if (!token_matches(expected_token, call.token) || !is_app_page(page_uri))
        return rejected(not_allowed(call.command));
    // A built-in command runs only when the table allows it for the calling window; the program's
    // own commands are not in the table.
    if (call.command.starts_with("plugin:") && !acl_allows(call.command, window_label))
        return rejected(not_allowed(call.command));
    if (!find_command(call.command)) return rejected(unknown_command(call.command));
    return std::nullopt;
}

std::expected<RpcArgs, std::string> rpc_args(const Json& args) {
    const auto method = args.find("method");
    if (method == args.end()) return std::unexpected("command rpc missing required key method");
    if (!method->is_string()) return std::unexpected("invalid args `method` for command rpc: expected a string");
    const auto params = args.find("params");
    if (params == args.end()) return std::unexpected("command rpc missing required key params");
    return RpcArgs{method->get<std::string>(), *params};
}

std::expected<double, std::string> zoom_args(const Json& args) {
    const auto value = args.find("value");
    if (value == args.end()) return std::unexpected("command set_webview_zoom missing required key value");
    if (!value->is_number() || !std::isfinite(value->get<double>()) || value->get<double>() <= 0)
        return std::unexpected("invalid args `value` for command set_webview_zoom: expected a positive number");
    return value->get<double>();
}

Json resolved(Json value) {
    Json out = Json::object();
    out["ok"] = true;
    out["value"] = std::move(value);
    return out;
}

Json rejected(Json error) {
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(error);
    return out;
}

Json rpc_envelope(const api::ApiResult& result) {
    if (result) return resolved(*result);
    return rejected(result.error().to_json());
}

}  // namespace tavrel::app::bridge
