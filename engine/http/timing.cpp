#include "engine/http/timing.hpp"

namespace tavrel::engine::http {

double timing_ms(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    // nanoseconds to microseconds, halves away from zero, then to milliseconds
    const auto micros = (d.count() + 500) / 1000;
    return static_cast<double>(micros) / 1000.0;
}

}  // namespace tavrel::engine::http

TAVREL_RECORD_INSTANTIATE(tavrel::engine::http::Timing)
