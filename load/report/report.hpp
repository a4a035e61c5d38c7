#pragma once
// The reports of a finished run: two CSV files (one row per target, one row per second) and one
// self-contained HTML page (tables and inline SVG charts, no script, no outside resource, every
// text escaped). Columns and layout are listed in load/README.md.
#include <string>
#include <string_view>

#include "load/metrics/summary.hpp"

namespace tavrel::load::report {

std::string requests_csv_report(const metrics::Summary& s);
std::string seconds_csv_report(const metrics::Summary& s);
std::string html_report(const metrics::Summary& s, std::string_view title);

// A number as reports write it: the shortest text that reads back the same; "" when not finite.
std::string number_text(double v);

}  // namespace tavrel::load::report
