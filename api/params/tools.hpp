#pragma once
// Parameters of the methods on kept responses ("response.save", "response.text",
// "response.filter") and of the network and text tools ("tools.ping", "tools.recentResponse",
// "tools.jsonDiff", "tools.regexTest", "tools.certDecode", "tools.tlsInspect", "tools.cancel"). Read with
// `read_params<T>`. The optional fields here may all be left off the end of the positional form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::params {

// "response.save": the kept response and the file it is saved to.
struct SaveResponseParams {
    std::string response_id;
    std::string path;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("responseId", &SaveResponseParams::response_id),
                          rec::required("path", &SaveResponseParams::path)};
    }
};

// "response.text".
struct ResponseTextParams {
    std::string response_id;
    bool pretty = false;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("responseId", &ResponseTextParams::response_id),
                          rec::field("pretty", &ResponseTextParams::pretty)};
    }
};

// "response.filter": a kept response when `response_id` is given, else `text`.
struct FilterParams {
    std::optional<std::string> response_id;
    std::optional<std::string> text;
    workspace::FilterLanguage language = workspace::FilterLanguage::json_path;
    std::string expression;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using F = FilterParams;
        return std::tuple{rec::field("responseId", &F::response_id), rec::field("text", &F::text),
                          rec::required("language", &F::language), rec::required("expression", &F::expression)};
    }
};

// How the ping tool probes a host.
enum class PingMode : std::uint8_t { auto_, icmp, tcp };
constexpr std::array<std::string_view, 3> enum_names(PingMode) { return {"auto", "icmp", "tcp"}; }

// "tools.ping". The record holds none where the caller gave nothing; the `*_or_default`
// accessors give the numbers the tool then uses.
struct PingParams {
    std::string run_id;
    std::string host;
    std::optional<std::uint32_t> count;
    std::optional<std::uint64_t> interval_ms;
    std::optional<std::uint64_t> timeout_ms;
    PingMode mode = PingMode::auto_;
    std::optional<std::uint16_t> port;

    static constexpr std::string_view record_name = "PingParams";
    static constexpr auto fields() {
        using P = PingParams;
        return std::tuple{rec::required("runId", &P::run_id),
                          rec::required("host", &P::host),
                          rec::field("count", &P::count),
                          rec::field("intervalMs", &P::interval_ms),
                          rec::field("timeoutMs", &P::timeout_ms),
                          rec::field("mode", &P::mode),
                          rec::field("port", &P::port)};
    }

    std::uint32_t count_or_default() const { return count.value_or(4); }
    std::uint64_t interval_ms_or_default() const { return interval_ms.value_or(1000); }
    std::uint64_t timeout_ms_or_default() const { return timeout_ms.value_or(2000); }
    std::uint16_t port_or_default() const { return port.value_or(443); }
};

// "tools.recentResponse": a request-history row id (signed, as the database numbers rows).
struct HistoryIdParam {
    std::int64_t history_id = 0;

    static constexpr std::string_view record_name = "HistoryIdParam";
    static constexpr auto fields() { return std::tuple{rec::required("historyId", &HistoryIdParam::history_id)}; }
};

// Reads `JsonDiffParams` from an object only. "left" and "right" are read during the walk;
// "ignoreArrayOrder" is looked for among the other keys afterwards, so a missing "left" or
// "right", or a bad one, is reported before anything about the flag.
struct JsonDiffParamsCodec;

// "tools.jsonDiff": two JSON texts (strings, not JSON values) to compare.
struct JsonDiffParams {
    std::string left;
    std::string right;
    bool ignore_array_order = false;

    static constexpr std::string_view record_name = "JsonDiffParams";
    using params_codec = JsonDiffParamsCodec;
};

struct JsonDiffParamsCodec {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, JsonDiffParams& out) {
        const bool plain = s.ctx().plain_floats;
        Json v;
        if (auto r = s.any(v); !r) return r;
        return read_value(std::move(v), plain, out);
    }
    static rec::ReadResult<void> read_value(Json v, bool plain_floats, JsonDiffParams& out);
};

// The matching options of "tools.regexTest"; each false when absent.
struct RegexFlags {
    bool ignore_case = false;
    bool multi_line = false;
    bool dot_all = false;
    bool ignore_whitespace = false;

    static constexpr std::string_view record_name = "RegexFlags";
    static constexpr auto fields() {
        using R = RegexFlags;
        return std::tuple{rec::field("ignoreCase", &R::ignore_case), rec::field("multiLine", &R::multi_line),
                          rec::field("dotAll", &R::dot_all), rec::field("ignoreWhitespace", &R::ignore_whitespace)};
    }
    bool operator==(const RegexFlags&) const = default;
};

// "tools.regexTest". `flags` may be left out, but its element still stands before the text.
struct RegexTestParams {
    std::string pattern;
    RegexFlags flags;
    std::string text;

    static constexpr std::string_view record_name = "RegexTestParams";
    static constexpr auto fields() {
        using R = RegexTestParams;
        return std::tuple{rec::required("pattern", &R::pattern), rec::field("flags", &R::flags),
                          rec::required("text", &R::text)};
    }
};

// "tools.certDecode": certificate text, or a file of certificates; the method decides what none
// of both means.
struct CertDecodeParams {
    std::optional<std::string> text;
    std::optional<std::string> path;

    static constexpr std::string_view record_name = "CertDecodeParams";
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &CertDecodeParams::text), rec::field("path", &CertDecodeParams::path)};
    }
};

// "tools.tlsInspect": the server to inspect (the port given in `host`, else `port`, else 443); with
// `run_id`, "tools.cancel" stops the inspection.
struct TlsInspectParams {
    std::string host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> sni;
    std::optional<std::string> run_id;

    static constexpr std::string_view record_name = "TlsInspectParams";
    static constexpr auto fields() {
        using P = TlsInspectParams;
        return std::tuple{rec::required("host", &P::host), rec::field("port", &P::port), rec::field("sni", &P::sni),
                          rec::field("runId", &P::run_id)};
    }
};

// "tools.cancel": the id a tool run was registered under.
struct RunParam {
    std::string run_id;

    static constexpr std::string_view record_name = "RunParam";
    static constexpr auto fields() { return std::tuple{rec::required("runId", &RunParam::run_id)}; }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::SaveResponseParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ResponseTextParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::FilterParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::PingParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::HistoryIdParam)
TAVREL_RECORD_EXTERN(tavrel::api::params::RegexFlags)
TAVREL_RECORD_EXTERN(tavrel::api::params::RegexTestParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::CertDecodeParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::TlsInspectParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RunParam)
