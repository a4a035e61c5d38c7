#pragma once
// Per-request overrides of the application's request defaults. Every setting is optional: none
// means the application's default applies, and the reader never turns none into a value.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/http_version_option.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

struct RequestSettings {
    std::optional<std::uint64_t> timeout_ms;
    std::optional<bool> follow_redirects;
    std::optional<std::uint32_t> max_redirects;
    std::optional<bool> verify_tls;
    std::optional<HttpVersionPref> http_version;
    std::optional<bool> decompress;
    std::optional<RepeatUntil> repeat;
    std::optional<StreamUntil> stream;

    static constexpr std::string_view record_name = "RequestSettings";
    static constexpr auto fields() {
        using rec::Omit;
        using S = RequestSettings;
        return std::tuple{rec::field("timeoutMs", &S::timeout_ms, Omit::when_default),
                          rec::field("followRedirects", &S::follow_redirects, Omit::when_default),
                          rec::field("maxRedirects", &S::max_redirects, Omit::when_default),
                          rec::field("verifyTls", &S::verify_tls, Omit::when_default),
                          rec::field<OptionalHttpVersionCodec>("httpVersion", &S::http_version, Omit::when_default),
                          rec::field("decompress", &S::decompress, Omit::when_default),
                          rec::field("repeat", &S::repeat, Omit::when_default),
                          rec::field("stream", &S::stream, Omit::when_default)};
    }
    bool operator==(const RequestSettings&) const = default;
    static json::ReadResult<RequestSettings> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                rec::Warnings& warnings) {
        return rec::from_value_tracked<RequestSettings>(std::move(v), at, warnings);
    }

    // True when nothing is set; the request writers then leave `settings` out.
    bool is_default() const { return *this == RequestSettings{}; }

    // The field index of `key` (0 to 7), or 8 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<RequestSettings> from_value(Json v) {
        return rec::from_value<RequestSettings>(std::move(v));
    }
    Json to_value() const { return rec::to_value(*this); }
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RequestSettings)
