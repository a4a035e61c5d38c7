#pragma once
// Who may use the test bridge. It listens on 127.0.0.1 only, and that is not enough: any page in
// the user's browser can aim requests at loopback, and a rebound DNS name can make them look
// same-origin. So every request must name the bridge's own Host, carry the per-run token (a
// cookie, handed out once to the visit that knows it from the bridge's start-up line), and the two
// bridge endpoints also need the page's own Origin; "/bridge/rpc" further needs the POST method
// and the header "x-tavrel-bridge: 1", which a cross-site form cannot send. Everything else is 403.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::api::testbridge {

// The parts of an HTTP request that the decision reads; absent headers are empty.
struct RequestView {
    std::string_view method;  // "GET", "POST", ...
    std::string_view target;  // origin-form: path and query
    std::string_view host;
    std::string_view origin;
    std::string_view cookie;
    std::string_view bridge_header;  // x-tavrel-bridge
    bool websocket_upgrade = false;
};

enum class Verdict : unsigned char {
    refuse,      // 403
    hand_token,  // 302 to "/" with the token cookie
    rpc,         // POST /bridge/rpc
    events,      // WebSocket /bridge/events
    asset,       // GET or HEAD of a file of the front end
};

inline constexpr std::string_view kCookieName = "tv-bridge";

class Gate {
public:
    // `token` is the run's secret; `port` the bridge's own port on 127.0.0.1.
    Gate(std::string token, unsigned short port);

    Verdict decide(const RequestView& r) const;

    const std::string& token() const { return token_; }
    const std::string& origin() const { return origin_; }
    // The address that hands the token to a browser: the origin, "/?token=" and the token.
    std::string entry_url() const;
    // The Set-Cookie value of `hand_token`.
    std::string token_cookie() const;

private:
    std::string token_, host_, origin_;
};

// A fresh token: 32 random bytes as lowercase hex.
std::string new_token();

// The value of cookie `name` in a Cookie header, if present.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// The path of the target without its query or fragment.
std::string_view target_path(std::string_view target);

// The file under `root` that an asset request names ("/" is "/index.html"), or none when the path
// is not plain (percent signs, backslashes, dot segments, empty segments) or leaves `root`
// through a link. `root` must be canonical.
std::optional<std::filesystem::path> asset_file(const std::filesystem::path& root, std::string_view target);

// The Content-Type of a front-end file by its extension.
std::string_view media_type(const std::filesystem::path& file);

}  // namespace tavrel::api::testbridge
