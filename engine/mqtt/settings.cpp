#include "engine/mqtt/settings.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <chrono>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "core/url/url.hpp"
#include "engine/http/framing.hpp"

namespace tavrel::engine::mqtt {

std::expected<MqttAddress, std::string> parse_mqtt_address(std::string_view text) {
    const auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return std::unexpected(std::string("Address is empty"));
    const std::string full =
        trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : fmt::format("mqtt://{}", trimmed);
    auto url = core::url::parse(full);
    if (!url)
        return std::unexpected(fmt::format("Invalid address '{}': {}", trimmed, core::url::reason(url.error().code)));
    MqttAddress out;
    const auto& scheme = url->scheme;
    if (scheme == "mqtts" || scheme == "ssl" || scheme == "tls") out.tls = true;
    else if (scheme == "ws" || scheme == "wss")
        return std::unexpected(std::string("MQTT over WebSocket is not supported yet: use mqtt:// or mqtts://"));
    else if (scheme != "mqtt" && scheme != "tcp")
        return std::unexpected(fmt::format("Unsupported scheme '{}' (use mqtt:// or mqtts://)", scheme));
    std::string_view host = url->host;
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    if (host.empty()) return std::unexpected(fmt::format("'{}' has no host", trimmed));
    out.host = std::string(host);
    out.port = url->port.value_or(out.tls ? 8883 : 1883);
    return out;
}

std::optional<std::pair<std::string, std::string>> basic_credentials(const core::http::Headers& headers) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (!core::text::iequals(it->name, "authorization")) continue;
        const auto value = core::text::trim(it->value);
        if (value.find(' ') != 5 || !core::text::iequals(value.substr(0, 5), "basic")) return std::nullopt;
        auto decoded = core::text::base64_decode(core::text::trim(value.substr(6)));
        if (!decoded || !core::text::is_valid_utf8(*decoded)) return std::nullopt;
        const auto colon = decoded->find(':');
        if (colon == std::string::npos) return std::nullopt;
        return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
    }
    return std::nullopt;
}

std::string generate_client_id() {
    std::uint32_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        // Without the generator, the clock's nanoseconds still keep two connects apart.
        n = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    return fmt::format("tavrel-{:08x}", n);
}

double now_ms() { return http::unix_millis_now(); }

}  // namespace tavrel::engine::mqtt
