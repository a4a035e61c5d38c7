#pragma once
// The front end's commands, with everything about them that needs no window: which commands this
// program serves (its permission table), who may call them (the per-launch token and the page's
// address), the arguments each takes, and the envelope every answer travels in.
//
// Envelope: {"ok":true,"value":<result>} or {"ok":false,"error":<error>}, where the error is the
// rpc error record {"code","message","networkKind"} for a failed application call and a text for
// a call the shell itself refuses. The bridge script in the page turns "ok":false into a rejection.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "core/json/json.hpp"

namespace tavrel::app::bridge {

// `plugin:dialog|open` and `plugin:dialog|save` show the desktop's file dialogs (folder, file
// with filters, save path; bridge/file_dialogs.hpp); `plugin:opener|open_url` opens an http,
// https, mailto or tel link in the system's browser or mail program. The window commands
// ("plugin:window|…") serve the page's own title bar (the window has no system one): `minimize`,
// `toggle_maximize` (and `internal_toggle_maximize`, the title bar's double click),
// `is_maximized` (answers a boolean), `close` (a close request, held like the window manager's
// while work runs), `start_dragging` (the window manager moves the window with the pointer whose
// button is held) and `request_user_attention` (marks the window urgent until it gets the focus).
// `plugin:webview|set_webview_zoom` sets the web view's zoom factor ("value", 1 for 100 %).
// The update commands serve the updater: `update_info` (its record), `update_check`,
// `update_download` and `update_install`; none takes an argument.
enum class Command {
    rpc,
    quit,
    dialog_open,
    dialog_save,
    open_url,
    minimize,
    toggle_maximize,
    is_maximized,
    close,
    start_dragging,
    request_user_attention,
    set_webview_zoom,
    update_info,
    update_check,
    update_download,
    update_install,
};

// The commands this program serves, by name; none for any other name.
std::optional<Command> find_command(std::string_view name);

// One key of the permission table of the built-in commands ("plugin:<plug-in>|<command>") and the
// number of its entries; every entry allows the program's own pages in the window "main".
struct CommandPermission {
    std::string_view key;
    int entries;
};
// The whole table, keys in ascending byte order. It lists more than the program serves: a listed
// command the shell does not serve is answered as an unknown one.
std::span<const CommandPermission> allowed_commands();
// True when the table has the key with an entry for the window of that label.
bool acl_allows(std::string_view key, std::string_view window_label);
// The opener's scope: true for a "mailto:", "tel:", "http://" or "https://" address.
bool opener_allows(std::string_view url);

// "Command <name> not allowed by ACL".
std::string not_allowed(std::string_view name);
// "Command <name> not found": the answer for a name the shell does not serve.
std::string unknown_command(std::string_view name);

// One call as the page's bridge posts it: {"token","cmd","args"}.
struct Invocation {
    std::string token;
    std::string command;
    Json args;  // always an object
};
// None when the message is not an object of that shape.
std::optional<Invocation> read_invocation(const Json& message);

// A 256-bit random token for this launch, as 64 hex digits.
std::string new_token();
// Compares in time independent of where the texts differ.
bool token_matches(std::string_view expected, std::string_view given);
// True for addresses of the program's own pages ("tavrel://app/…").
bool is_app_page(std::string_view uri);
// Whether the page at this address may use the microphone without the web view's own handling:
// any address of the program's scheme, whatever its host (and, in a development build, the
// development server's pages). An address that does not parse as one with a scheme is not.
bool microphone_allowed(std::string_view page_uri);

// Decides whether a call may run: the token must match and the calling page must be one of the
// program's own; a built-in command must also be allowed for the calling window by the table, and
// the shell must serve the command. Returns the refusal envelope, or none when the call may go on.
std::optional<Json> refuse(std::string_view expected_token, std::string_view page_uri, std::string_view window_label,
                           const Invocation& call);

struct RpcArgs {
    std::string method;
    Json params;
};
// "method" must be text and "params" present; the error is the refusal text.
std::expected<RpcArgs, std::string> rpc_args(const Json& args);

// The zoom factor of `set_webview_zoom`: "value", a positive number; the error is the refusal text.
std::expected<double, std::string> zoom_args(const Json& args);

Json resolved(Json value);
Json rejected(Json error);
Json rpc_envelope(const api::ApiResult& result);

}  // namespace tavrel::app::bridge
