#pragma once
// The JUnit XML report of a finished run, the one form continuous-integration tools read: one
// suite per request (by path), one case per request and per test, iterations told apart by a
// suffix. Every name and message is escaped so that no text of a run can break the document.
#include <string>
#include <string_view>

#include "api/runner/run_records.hpp"

namespace tavrel::api::runner {

std::string junit_report(const StoredRun& run);

// XML text for attributes and content: the five entities, tab, LF and CR as character
// references, other control characters and U+FFFE/U+FFFF (not allowed in XML) as "\u{hex}".
std::string xml_escape(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" in UTC for the whole seconds of `epoch_ms`; empty outside years -9999..9999.
std::string iso_timestamp(double epoch_ms);

}  // namespace tavrel::api::runner
