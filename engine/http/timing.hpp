#pragma once
// The seven phases of an exchange in milliseconds, as the HTTP client measures them. The one
// declaration of the record: the send result, the run records and the history show it as is.
#include <chrono>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::engine::http {

// Every key is written, also for a phase that did not take place; a value that is not finite is
// written as null.
struct Timing {
    double redirect_ms = 0;
    double dns_ms = 0;
    double connect_ms = 0;
    double tls_ms = 0;
    double ttfb_ms = 0;
    double download_ms = 0;
    double total_ms = 0;

    static constexpr std::string_view record_name = "Timing";
    static constexpr auto fields() {
        using T = Timing;
        return std::tuple{rec::field("redirectMs", &T::redirect_ms), rec::field("dnsMs", &T::dns_ms),
                          rec::field("connectMs", &T::connect_ms),   rec::field("tlsMs", &T::tls_ms),
                          rec::field("ttfbMs", &T::ttfb_ms),         rec::field("downloadMs", &T::download_ms),
                          rec::field("totalMs", &T::total_ms)};
    }
    bool operator==(const Timing&) const = default;
};

// round(seconds * 1e6) / 1e3, halves away from zero; negative durations give 0.
double timing_ms(std::chrono::nanoseconds d);

}  // namespace tavrel::engine::http

TAVREL_RECORD_EXTERN(tavrel::engine::http::Timing)
