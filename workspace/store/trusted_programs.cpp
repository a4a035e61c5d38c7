#include "workspace/store/trusted_programs.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "core/text/trim.hpp"

namespace tavrel::workspace {

std::string program_fingerprint(std::string_view command, const McpOptions& options) {
    std::string text(text::trim(command));
    text += '\0';
    text += options.cwd;
    text += '\0';
    std::vector<std::string> env;
    for (const auto& kv : options.env) env.push_back(kv.key + "=" + kv.value);
    std::sort(env.begin(), env.end());
    for (std::size_t i = 0; i < env.size(); ++i) {
        if (i) text += '\0';
        text += env[i];
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace tavrel::workspace
