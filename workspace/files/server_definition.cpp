#include "workspace/files/server_definition.hpp"

#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::workspace {

namespace {

// True when every string of `v`, member names included, is valid UTF-8. Walks without
// recursing: the value is the model's own, but its lists may be long.
bool all_utf8(const Json& v) {
    std::vector<const Json*> pending{&v};
    while (!pending.empty()) {
        const Json* j = pending.back();
        pending.pop_back();
        if (j->is_string()) {
            if (!text::is_valid_utf8(j->get_ref<const std::string&>())) return false;
        } else if (j->is_object()) {
            for (const auto& [k, e] : j->items()) {
                if (!text::is_valid_utf8(k)) return false;
                pending.push_back(&e);
            }
        } else if (j->is_array()) {
            for (const auto& e : *j) pending.push_back(&e);
        }
    }
    return true;
}

}  // namespace

WsResult<std::string> server_definition_text(const Server& server) {
    Server def = server;
    def.seq = 0;
    def.auto_start = false;
    const Json v = def.to_value();
    if (!all_utf8(v))
        return ws_error(
            WorkspaceError::invalid_input("server '" + server.name + "' has a text that is not valid UTF-8"));
    return v.dump(-1, ' ', false, Json::error_handler_t::strict);  // strict cannot fire: checked above
}

WsResult<std::string> Server::fingerprint() const {
    auto text = server_definition_text(*this);
    if (!text) return ws_error(std::move(text.error()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(text->data(), text->size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32)
        return ws_error(WorkspaceError::from_io("server fingerprint", "SHA-256 is not available"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace tavrel::workspace
