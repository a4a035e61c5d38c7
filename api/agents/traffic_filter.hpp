#pragma once
// Which logged entries an agent gets when it reads a log of requests and script lines: the newest
// first, at most a given number, of the asked kind, only the failed ones when asked, and only
// those holding a search text. The search never sees a secret: each text is searched after the
// entry's secrets were replaced, so searching for a secret's value finds nothing while searching
// for its "{{name}}" does.
//
//   TrafficWalk walk{entries, limit};
//   while (auto e = next_traffic_match(walk, filter)) chosen.push_back(std::move(*e));
//   // chosen runs newest first: the reader turns it round before showing it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/send/console.hpp"
#include "api/session/redaction.hpp"

namespace tavrel::api::agents {

struct TrafficFilter {
    bool include_requests = true;
    bool include_logs = true;
    bool errors_only = false;     // a request with an error or a status of 400 or more; a line of level "error"
    std::string needle;           // trimmed and in lower case; empty: no search
    session::RedactionList base;  // the workspace's secrets
};

// The entries copied from the log (oldest first), and how far the walk has gone.
struct TrafficWalk {
    TrafficWalk(std::vector<send::ConsoleEntry> copied, std::uint64_t limit)
        : entries(std::move(copied)), untaken(entries.size()), left(limit) {}
    std::vector<send::ConsoleEntry> entries;
    std::size_t untaken;  // entries [0, untaken) are not taken yet
    std::uint64_t left;   // entries still to give
};

// The next chosen entry, newest first, moved out of the walk; none once the limit is reached or
// the entries are used up, and none on every later call. Each call counts against the limit,
// whether or not it finds an entry.
std::optional<send::ConsoleEntry> next_traffic_match(TrafficWalk& walk, const TrafficFilter& filter);

// An entry's redactions: the base, the entry's own (the secrets of the send that wrote it), then the
// values of its sensitive request headers and, when there was a response, of its sensitive
// response headers ("••••••"); each value once, longest first.
session::RedactionList entry_redactions(const session::RedactionList& base, const send::ConsoleEntry& entry);

// Does `text`, redacted and in lower case, hold `needle` (already in lower case)?
bool redacted_text_contains(std::string_view needle, const session::Redactor& redactor, std::string_view text);

}  // namespace tavrel::api::agents
