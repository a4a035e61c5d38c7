#include "core/text/decimal.hpp"

#include <locale.h>
#include <stdlib.h>

namespace tavrel::core::text {

double strtod_c(const char* text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (!c_locale) return ::strtod(text, nullptr);
    return ::strtod_l(text, nullptr, c_locale);
}

}  // namespace tavrel::core::text
