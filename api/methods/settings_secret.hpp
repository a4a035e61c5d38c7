#pragma once
// The password of a manual proxy URL ("http://user:password@host:port") is never written to
// "settings.json": it lives in the secrets store, under a scope of the application's own, and is
// put back into the URL the core uses when the settings are loaded.
#include <string>

#include "workspace/model/settings.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api {

inline constexpr std::string_view kSettingsSecretScope = "app/settings";

// The URL split around its password: `without` keeps "user@" and everything else as typed;
// `password` is the raw (still percent-encoded) text after the first ':' of the user part.
struct ProxyUrlParts {
    std::string without;
    std::string password;
};
ProxyUrlParts split_proxy_password(std::string_view url);

// Moves the manual proxy's password into `secrets` (removing a stored one when the URL has none)
// and answers the settings to write, whose URL holds no password.
workspace::WsResult<workspace::Settings> settings_for_file(workspace::Secrets& secrets, workspace::Settings settings);

// Puts a stored password back into a manual proxy URL that names a user and holds no password.
void fill_proxy_password(const workspace::Secrets& secrets, workspace::Settings& settings);

}  // namespace tavrel::api
