#include "api/results/run_records.hpp"

#include <charconv>
#include <cmath>
#include <tuple>
#include <type_traits>

#include "core/json/pretty.hpp"

namespace tavrel::api::results {

std::uint64_t RunExchange::weight() const {
    std::uint64_t n = method.size() + url.size();
    for (const auto& h : request_headers) n += h.name.size() + h.value.size();
    if (request_body) n += request_body->size();
    if (response) {
        n += response->status_text.size() + response->http_version.size() + response->body.size();
        for (const auto& h : response->headers) n += h.name.size() + h.value.size();
    }
    return n;
}

namespace report_text {

// The indented text of a value as `json::write_pretty` writes the value its codec makes, written
// straight from the value: the records, lists, optional values, enumerations, texts, numbers and
// booleans that the record engine's own codecs write; any other codec's value goes through its
// JSON tree.
template <class T, class C>
inline constexpr bool optional_codec = false;
template <class X, class C>
inline constexpr bool optional_codec<std::optional<X>, C> = std::is_base_of_v<rec::OptionalCodec<X>, C>;
template <class T, class C>
inline constexpr bool list_codec = false;
template <class X, class C>
inline constexpr bool list_codec<std::vector<X>, C> = std::is_base_of_v<rec::ListCodec<X>, C>;

void newline(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

template <class T, class C = rec::Codec<T>>
void append_pretty(std::string& out, const T& v, int depth);

template <class T>
void append_record(std::string& out, const T& v, int depth) {
    using C = rec::Codec<T>;
    bool first = true;
    std::apply(
        [&](auto... f) {
            (
                [&] {
                    if (!C::is_written(v, f)) return;
                    out += first ? "{" : ",";
                    first = false;
                    newline(out, depth + 1);
                    out += '"';
                    json::append_escaped(out, f.key);
                    out += "\": ";
                    append_pretty<typename decltype(f)::member_type, typename decltype(f)::codec>(out, v.*(f.member),
                                                                                                  depth + 1);
                }(),
                ...);
        },
        T::fields());
    if (first) {
        out += "{}";
        return;
    }
    newline(out, depth);
    out += '}';
}

template <class T, class C>
void append_pretty(std::string& out, const T& v, int depth) {
    if constexpr (!std::is_same_v<C, rec::Codec<T>>) {
        json::pretty_detail::append(out, C::write(v), depth);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out += '"';
        json::append_escaped(out, v);
        out += '"';
    } else if constexpr (std::is_same_v<T, bool>) {
        out += v ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
    } else if constexpr (std::is_floating_point_v<T>) {
        const double d = static_cast<double>(v);
        out += std::isfinite(d) ? json::format_float(d) : "null";
    } else if constexpr (rec::UnitEnum<T>) {
        out += '"';
        json::append_escaped(out, rec::enum_name(v));
        out += '"';
    } else if constexpr (optional_codec<T, C>) {
        if (v) append_pretty(out, *v, depth);
        else out += "null";
    } else if constexpr (list_codec<T, C>) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += i == 0 ? '[' : ',';
            newline(out, depth + 1);
            append_pretty(out, v[i], depth + 1);
        }
        newline(out, depth);
        out += ']';
    } else if constexpr (rec::Record<T> && requires(const T& r) { C::is_written(r, std::get<0>(T::fields())); }) {
        append_record(out, v, depth);
    } else {
        json::pretty_detail::append(out, C::write(v), depth);
    }
}

}  // namespace report_text

std::string json_report(const StoredRun& run) {
    // The text of {"summary": ..., "results": [...]} written from the records themselves: no JSON
    // tree is built for them. Texts of a run may hold bytes a server sent; they are replaced
    // rather than refused.
    std::string out;
    out.reserve(1024 + 640 * run.results.size());
    out += "{\n  \"summary\": ";
    report_text::append_pretty(out, run.summary, 1);
    out += ",\n  \"results\": ";
    report_text::append_pretty(out, run.results, 1);
    out += "\n}";
    return out;
}

}  // namespace tavrel::api::results

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResponse)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunExchange)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SavedValue)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::StepInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::IterationSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunStarted)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResultEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunAsk)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunFinished)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunnerEventBody)
