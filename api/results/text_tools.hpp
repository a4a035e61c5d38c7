#pragma once
// The results of the text tools ("tools.regexTest", "tools.jsonDiff", "response.filter") and of
// the kept-response store ("tools.recentResponses", "tools.recentResponse"). Every key is always
// written; offsets count UTF-16 code units, as the front end's text does.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::results {

// The caps the results report against.
inline constexpr std::uint32_t max_listed_matches = 1000;
inline constexpr std::uint32_t max_counted_matches = 100000;
inline constexpr std::uint32_t max_listed_differences = 1000;
inline constexpr std::uint32_t max_filter_results = 10000;

struct RegexGroup {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string text;  // cut to 500 characters followed by "…"

    static constexpr std::string_view record_name = "RegexGroup";
    static constexpr auto fields() {
        return std::tuple{rec::field("start", &RegexGroup::start), rec::field("end", &RegexGroup::end),
                          rec::field("text", &RegexGroup::text)};
    }
    bool operator==(const RegexGroup&) const = default;
};

// One match; a group that took no part is null.
struct RegexMatch {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string text;
    std::vector<std::optional<RegexGroup>> groups;

    static constexpr std::string_view record_name = "RegexMatch";
    static constexpr auto fields() {
        return std::tuple{rec::field("start", &RegexMatch::start), rec::field("end", &RegexMatch::end),
                          rec::field("text", &RegexMatch::text), rec::field("groups", &RegexMatch::groups)};
    }
    bool operator==(const RegexMatch&) const = default;
};

struct RegexTestResult {
    std::string pattern;  // as run: "(?im)" and so on before the given pattern when flags are set
    std::vector<std::optional<std::string>> group_names;
    std::vector<RegexMatch> matches;  // the first 1,000
    std::uint32_t count = 0;          // counting stops at 100,000
    bool count_capped = false;
    std::optional<std::string> capture;  // group 1 of the first match

    static constexpr std::string_view record_name = "RegexTestResult";
    static constexpr auto fields() {
        using R = RegexTestResult;
        return std::tuple{rec::field("pattern", &R::pattern),          rec::field("groupNames", &R::group_names),
                          rec::field("matches", &R::matches),          rec::field("count", &R::count),
                          rec::field("countCapped", &R::count_capped), rec::field("capture", &R::capture)};
    }
    bool operator==(const RegexTestResult&) const = default;
};

enum class DifferenceKind : std::uint8_t { added, removed, changed };
constexpr std::array<std::string_view, 3> enum_names(DifferenceKind) { return {"added", "removed", "changed"}; }

// One difference; "left" is null for an added value, "right" for a removed one.
struct JsonDifference {
    std::string path;  // starts with "$"
    DifferenceKind kind = DifferenceKind::changed;
    std::optional<std::string> left;  // compact JSON, cut to 200 characters followed by "…"
    std::optional<std::string> right;

    static constexpr std::string_view record_name = "JsonDifference";
    static constexpr auto fields() {
        using J = JsonDifference;
        return std::tuple{rec::field("path", &J::path), rec::field("kind", &J::kind), rec::field("left", &J::left),
                          rec::field("right", &J::right)};
    }
    bool operator==(const JsonDifference&) const = default;
};

struct JsonDiffResult {
    std::vector<JsonDifference> differences;  // the first 1,000
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    std::uint32_t changed = 0;
    bool cut = false;  // fewer listed than counted

    static constexpr std::string_view record_name = "JsonDiffResult";
    static constexpr auto fields() {
        using J = JsonDiffResult;
        return std::tuple{rec::field("differences", &J::differences), rec::field("added", &J::added),
                          rec::field("removed", &J::removed), rec::field("changed", &J::changed),
                          rec::field("cut", &J::cut)};
    }
    bool operator==(const JsonDiffResult&) const = default;
};

struct FilterResult {
    std::string text;  // the results as JSON text
    std::uint32_t count = 0;
    bool cut = false;  // more than 10,000 results; `text` holds the first 10,000

    static constexpr std::string_view record_name = "FilterResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &FilterResult::text), rec::field("count", &FilterResult::count),
                          rec::field("cut", &FilterResult::cut)};
    }
    bool operator==(const FilterResult&) const = default;
};

// One recent request whose response text is still kept.
struct KeptResponseSummary {
    std::int64_t history_id = 0;
    std::string method;
    std::string url;
    std::uint16_t status = 0;
    std::int64_t created_at = 0;
    std::uint32_t chars = 0;  // Unicode scalar values of the kept text
    bool cut = false;

    static constexpr std::string_view record_name = "KeptResponseSummary";
    static constexpr auto fields() {
        using K = KeptResponseSummary;
        return std::tuple{rec::field("historyId", &K::history_id),
                          rec::field("method", &K::method),
                          rec::field("url", &K::url),
                          rec::field("status", &K::status),
                          rec::field("createdAt", &K::created_at),
                          rec::field("chars", &K::chars),
                          rec::field("cut", &K::cut)};
    }
    bool operator==(const KeptResponseSummary&) const = default;
};

struct KeptResponseText {
    std::string text;
    bool cut = false;

    static constexpr std::string_view record_name = "KeptResponseText";
    static constexpr auto fields() {
        return std::tuple{rec::field("text", &KeptResponseText::text), rec::field("cut", &KeptResponseText::cut)};
    }
    bool operator==(const KeptResponseText&) const = default;
};

// "response.text": a kept response's whole body as text, re-indented when asked and possible.
struct ResponseTextResult {
    std::string text;

    static constexpr std::string_view record_name = "ResponseTextResult";
    static constexpr auto fields() { return std::tuple{rec::field("text", &ResponseTextResult::text)}; }
    bool operator==(const ResponseTextResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::RegexGroup)
TAVREL_RECORD_EXTERN(tavrel::api::results::RegexMatch)
TAVREL_RECORD_EXTERN(tavrel::api::results::RegexTestResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::JsonDifference)
TAVREL_RECORD_EXTERN(tavrel::api::results::JsonDiffResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::FilterResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::KeptResponseSummary)
TAVREL_RECORD_EXTERN(tavrel::api::results::KeptResponseText)
TAVREL_RECORD_EXTERN(tavrel::api::results::ResponseTextResult)
