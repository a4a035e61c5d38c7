#pragma once
// Small rows that many results share: a script's test outcome and error, a stored cookie, a
// header as a name/value pair, and a short key/value row. Every key of the first four is always
// written; an absent value is null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::results {

// The outcome of one test of a script; `error` is null when there is none.
struct TestResult {
    std::string name;
    bool passed = false;
    bool skipped = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "TestResult";
    static constexpr auto fields() {
        using T = TestResult;
        return std::tuple{rec::field("name", &T::name), rec::field("passed", &T::passed),
                          rec::field("skipped", &T::skipped), rec::field("error", &T::error)};
    }
    bool operator==(const TestResult&) const = default;
};

// An error a script raised; `line` is null when not known.
struct ScriptError {
    std::string script;  // which script of the request
    std::string message;
    std::optional<std::uint32_t> line;

    static constexpr std::string_view record_name = "ScriptError";
    static constexpr auto fields() {
        using S = ScriptError;
        return std::tuple{rec::field("script", &S::script), rec::field("message", &S::message),
                          rec::field("line", &S::line)};
    }
    bool operator==(const ScriptError&) const = default;
};

// One stored cookie, as "cookies.list" and a response head show it.
struct CookieInfo {
    std::string name;
    std::string value;
    std::string domain;  // empty when the cookie carries none
    std::string path;
    std::optional<std::string> expires;  // RFC 3339; null for a session cookie
    bool secure = false;
    bool http_only = false;
    std::optional<std::string> same_site;  // "Strict", "Lax" or "None"

    static constexpr std::string_view record_name = "CookieInfo";
    static constexpr auto fields() {
        using C = CookieInfo;
        return std::tuple{rec::field("name", &C::name),          rec::field("value", &C::value),
                          rec::field("domain", &C::domain),      rec::field("path", &C::path),
                          rec::field("expires", &C::expires),    rec::field("secure", &C::secure),
                          rec::field("httpOnly", &C::http_only), rec::field("sameSite", &C::same_site)};
    }
    bool operator==(const CookieInfo&) const = default;
};

// One header; a list keeps the order and the repetitions of the headers.
struct HeaderField {
    std::string name;
    std::string value;

    static constexpr std::string_view record_name = "HeaderField";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &HeaderField::name), rec::field("value", &HeaderField::value)};
    }
    bool operator==(const HeaderField&) const = default;
};

// A key/value row without a description; "enabled" is written only as false.
struct ShortKeyValue {
    std::string key;
    std::string value;
    bool enabled = true;

    static constexpr std::string_view record_name = "ShortKeyValue";
    static constexpr auto fields() {
        using K = ShortKeyValue;
        return std::tuple{rec::field("key", &K::key), rec::field("value", &K::value),
                          rec::field("enabled", &K::enabled, rec::Omit::when_default)};
    }
    bool operator==(const ShortKeyValue&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::TestResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::ScriptError)
TAVREL_RECORD_EXTERN(tavrel::api::results::CookieInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::HeaderField)
TAVREL_RECORD_EXTERN(tavrel::api::results::ShortKeyValue)
