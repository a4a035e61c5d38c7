#pragma once
// The records of the network tools: the parameters of "tools.portCheck" (with its ports as text
// or as numbers), the start records of "tools.ping" and "tools.portCheck", and the inner events
// of "tool" events. Every key is always written, absent values as null. The interface list of
// "tools.interfaces" is the engine's own record (engine/net/interfaces.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "api/params/tools.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::tools {

// The ports of a port check: the text the user typed, or ready numbers. Untagged: a JSON string
// is the text, an array of integers 0 to 65535 the numbers; anything else fails as a whole.
struct PortsParam : std::variant<std::string, std::vector<std::uint16_t>> {
    using variant::variant;
};
std::expected<PortsParam, std::string> read_ports_param(Json value);

struct PortsParamCodec {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, PortsParam& out) {
        Json v;
        if (auto r = s.any(v); !r) return r;
        auto got = read_ports_param(std::move(v));
        if (!got) return json::read_error(std::move(got.error()));
        out = std::move(*got);
        return {};
    }
};

struct PortCheckParams {
    std::string run_id;
    std::string host;
    PortsParam ports;
    std::uint64_t timeout_ms = 2000;
    std::uint64_t concurrency = 64;

    static constexpr std::string_view record_name = "PortCheckParams";
    static constexpr auto fields() {
        using P = PortCheckParams;
        return std::tuple{rec::required("runId", &P::run_id), rec::required("host", &P::host),
                          rec::required<PortsParamCodec>("ports", &P::ports), rec::field("timeoutMs", &P::timeout_ms),
                          rec::field("concurrency", &P::concurrency)};
    }
    bool operator==(const PortCheckParams&) const = default;
};

struct PingStart {
    params::PingMode mode = params::PingMode::tcp;  // never auto
    std::string address;
    std::optional<std::uint16_t> port;  // tcp only
    std::optional<std::string> note;    // why auto mode fell back to TCP

    static constexpr std::string_view record_name = "PingStart";
    static constexpr auto fields() {
        using P = PingStart;
        return std::tuple{rec::field("mode", &P::mode), rec::field("address", &P::address),
                          rec::field("port", &P::port), rec::field("note", &P::note)};
    }
    bool operator==(const PingStart&) const = default;
};

struct PortCheckStart {
    std::string address;
    std::uint32_t total = 0;

    static constexpr std::string_view record_name = "PortCheckStart";
    static constexpr auto fields() {
        return std::tuple{rec::field("address", &PortCheckStart::address), rec::field("total", &PortCheckStart::total)};
    }
    bool operator==(const PortCheckStart&) const = default;
};

// ---- the inner events of "tool" events

enum class PortError : std::uint8_t { refused, timeout, other };
constexpr std::array<std::string_view, 3> enum_names(PortError) { return {"refused", "timeout", "other"}; }

struct PortResultEvent {
    std::uint16_t port = 0;
    bool open = false;
    double ms = 0;
    std::optional<PortError> error;
    std::optional<std::string> message;

    static constexpr std::string_view record_name = "PortResult";
    static constexpr auto fields() {
        using E = PortResultEvent;
        return std::tuple{rec::field("port", &E::port), rec::field("open", &E::open), rec::field("ms", &E::ms),
                          rec::field("error", &E::error), rec::field("message", &E::message)};
    }
    bool operator==(const PortResultEvent&) const = default;
};

struct PortsDoneEvent {
    std::string address;
    std::vector<std::uint16_t> open;
    std::uint32_t refused = 0;
    std::uint32_t timed_out = 0;
    std::uint32_t errors = 0;
    std::uint32_t checked = 0;
    std::uint32_t total = 0;
    double duration_ms = 0;
    bool cancelled = false;

    static constexpr std::string_view record_name = "PortsDone";
    static constexpr auto fields() {
        using E = PortsDoneEvent;
        return std::tuple{rec::field("address", &E::address),    rec::field("open", &E::open),
                          rec::field("refused", &E::refused),    rec::field("timedOut", &E::timed_out),
                          rec::field("errors", &E::errors),      rec::field("checked", &E::checked),
                          rec::field("total", &E::total),        rec::field("durationMs", &E::duration_ms),
                          rec::field("cancelled", &E::cancelled)};
    }
    bool operator==(const PortsDoneEvent&) const = default;
};

struct PingReplyEvent {
    std::uint32_t seq = 0;
    std::optional<double> ms;
    std::optional<std::uint8_t> ttl;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "PingReply";
    static constexpr auto fields() {
        using E = PingReplyEvent;
        return std::tuple{rec::field("seq", &E::seq), rec::field("ms", &E::ms), rec::field("ttl", &E::ttl),
                          rec::field("error", &E::error)};
    }
    bool operator==(const PingReplyEvent&) const = default;
};

struct PingDoneEvent {
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    double loss_percent = 0;
    std::optional<double> min_ms;
    std::optional<double> avg_ms;
    std::optional<double> max_ms;
    std::optional<double> jitter_ms;
    bool cancelled = false;

    static constexpr std::string_view record_name = "PingDone";
    static constexpr auto fields() {
        using E = PingDoneEvent;
        return std::tuple{rec::field("sent", &E::sent),
                          rec::field("received", &E::received),
                          rec::field("lossPercent", &E::loss_percent),
                          rec::field("minMs", &E::min_ms),
                          rec::field("avgMs", &E::avg_ms),
                          rec::field("maxMs", &E::max_ms),
                          rec::field("jitterMs", &E::jitter_ms),
                          rec::field("cancelled", &E::cancelled)};
    }
    bool operator==(const PingDoneEvent&) const = default;
};

using ToolEventVariant = std::variant<PortResultEvent, PortsDoneEvent, PingStart, PingReplyEvent, PingDoneEvent>;
struct ToolEvent : ToolEventVariant {
    using variant_type = ToolEventVariant;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ToolEvent";
    static constexpr std::array<std::string_view, 5> variant_names = {"portResult", "portsDone", "pingStarted",
                                                                      "pingReply", "pingDone"};
};

}  // namespace tavrel::api::tools
