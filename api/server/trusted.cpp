#include "api/server/trusted.hpp"

#include "workspace/files/server_definition.hpp"
#include "workspace/store/trust_store.hpp"

namespace tavrel::api::server {

namespace {

std::string trust_key(const workspace::Workspace& ws, std::string_view server_id) {
    return ws.scope_prefix() + "/" + std::string(server_id);
}

}  // namespace

bool is_server_trusted(Api& api, const workspace::Workspace& ws, std::string_view server_id,
                       const workspace::Server& def) {
    auto fingerprint = def.fingerprint();
    return fingerprint && api.trusted_servers().contains(trust_key(ws, server_id), *fingerprint);
}

void trust_server(Api& api, const workspace::Workspace& ws, std::string_view server_id, const workspace::Server& def) {
    if (auto fingerprint = def.fingerprint())
        api.trusted_servers().trust(trust_key(ws, server_id), std::move(*fingerprint));
}

void forget_trusted_server(Api& api, const workspace::Workspace& ws, std::string_view server_id) {
    api.trusted_servers().forget(trust_key(ws, server_id));
}

}  // namespace tavrel::api::server
