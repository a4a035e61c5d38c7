#pragma once
// The proxy choice of the application settings, tagged by "mode": none, the environment's, or a
// proxy URL with its bypass list. Its own file so that the HTTP client, which reads no other
// setting, can turn it into a proxy configuration.
#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

struct NoProxy {
    static constexpr std::string_view record_name = "variant ProxyMode::None";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const NoProxy&) const = default;
};
// The proxies of the environment ("ALL_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY").
struct SystemProxy {
    static constexpr std::string_view record_name = "variant ProxyMode::System";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const SystemProxy&) const = default;
};
// Kept as given; the HTTP client turns them into a proxy configuration.
struct ManualProxy {
    std::string url;
    std::string bypass;

    static constexpr std::string_view record_name = "variant ProxyMode::Manual";
    static constexpr auto fields() {
        return std::tuple{rec::required("url", &ManualProxy::url), rec::field("bypass", &ManualProxy::bypass)};
    }
    bool operator==(const ManualProxy&) const = default;
};

using ProxyVariant = std::variant<NoProxy, SystemProxy, ManualProxy>;
struct ProxyMode : ProxyVariant {
    using variant_type = ProxyVariant;
    using variant_type::variant_type;
    using variant_type::operator=;
    ProxyMode() : ProxyVariant(SystemProxy{}) {}

    static constexpr std::string_view tag_key = "mode";
    static constexpr std::string_view tagged_name = "ProxyMode";
    static constexpr std::array<std::string_view, 3> variant_names = {"none", "system", "manual"};

    bool operator==(const ProxyMode& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
    // The object form names the variant under "mode", the array form first; "url" is required
    // for `manual`.
    static json::ReadResult<ProxyMode> from_value(Json v);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::NoProxy)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SystemProxy)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ManualProxy)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ProxyMode)
