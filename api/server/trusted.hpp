#pragma once
// The servers the user vouched for: a definition created, saved or started in the program has its
// fingerprint recorded under "<workspace key>/<server id>" (the newest 8 per server), and only a
// definition found there starts by itself with its workspace. None of these fails its caller.
#include <string_view>

#include "api/api.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::server {

bool is_server_trusted(Api& api, const workspace::Workspace& ws, std::string_view server_id,
                       const workspace::Server& def);
void trust_server(Api& api, const workspace::Workspace& ws, std::string_view server_id, const workspace::Server& def);
void forget_trusted_server(Api& api, const workspace::Workspace& ws, std::string_view server_id);

}  // namespace tavrel::api::server
