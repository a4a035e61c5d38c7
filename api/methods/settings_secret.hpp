#pragma once
// The password of a manual proxy URL ("http://user:password@host:port") is never written to
// "settings.json": the file holds the URL without it, and the secrets store, under a scope of the
// application's own, holds the whole URL, put back when the settings are loaded and the file's
// URL is still that URL without its password.
#include <string>
#include <string_view>

#include "workspace/model/settings.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api {

inline constexpr std::string_view kSettingsSecretScope = "app/settings";

// The URL as typed, less ":password" (kept as is when it has none).
std::string without_password(std::string_view url);

// Keeps the manual proxy's URL in `secrets` when it holds a password (removing a stored one
// otherwise) and answers the settings to write, whose URL holds no password.
workspace::WsResult<workspace::Settings> settings_for_file(workspace::Secrets& secrets, workspace::Settings settings);

// Puts the stored URL back when the settings' URL is that URL without its password.
void fill_proxy_password(const workspace::Secrets& secrets, workspace::Settings& settings);

}  // namespace tavrel::api
