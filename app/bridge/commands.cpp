#include "app/bridge/commands.hpp"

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
// `rpc` carries every application call; `quit` ends the program; the dialogs, the opener and the
// window commands of the page's title bar are the desktop's own, and so are the updater's.
constexpr std::array<CommandEntry, 16> kCommands{{{"rpc", Command::rpc},
                                                  {"quit", Command::quit},
                                                  {"plugin:dialog|open", Command::dialog_open},
                                                  {"plugin:dialog|save", Command::dialog_save},
                                                  {"open_url", Command::open_url},
                                                  {"minimize", Command::minimize},
                                                  {"toggle_maximize", Command::toggle_maximize},
                                                  {"is_maximized", Command::is_maximized},
                                                  {"close", Command::close},
                                                  {"start_dragging", Command::start_dragging},
                                                  {"request_user_attention", Command::request_user_attention},
                                                  {"set_webview_zoom", Command::set_webview_zoom},
                                                  {"update_info", Command::update_info},
                                                  {"update_check", Command::update_check},
                                                  {"update_download", Command::update_download},
                                                  {"update_install", Command::update_install}}};
}  // namespace

std::optional<Command> find_command(std::string_view name) {
    for (const auto& c : kCommands)
        if (c.name == name) return c.command;
    return std::nullopt;
}

std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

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

std::optional<Json> refuse(std::string_view expected_token, std::string_view page_uri, const Invocation& call) {
    if (!token_matches(expected_token, call.token) || !is_app_page(page_uri) || !find_command(call.command))
        return rejected(not_allowed(call.command));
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
