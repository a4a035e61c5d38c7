#include "workspace/render/query_param.hpp"

#include "core/url/percent.hpp"

namespace tavrel::workspace::render {

std::string url_with_query_param(std::string_view url, std::string_view name, std::string_view value) {
    const auto hash = url.find('#');
    const auto base = url.substr(0, hash);
    const auto fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    std::string out(base);
    if (base.find('?') == std::string_view::npos) out += '?';
    else if (!base.ends_with('?') && !base.ends_with('&')) out += '&';
    url::form_urlencode_into(out, name);
    out += '=';
    url::form_urlencode_into(out, value);
    out += fragment;
    return out;
}

}  // namespace tavrel::workspace::render
