#include "fuzz/model/scenario_readers.hpp"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/scenario.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// Containers nest at most this deep in `v` for it to be copied: copying a JSON value recurses.
constexpr std::size_t kMaxCopyDepth = 4 * rec::max_depth;

std::size_t nesting(const Json& v) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&v, 0}};
    while (!pending.empty()) {
        auto [j, level] = pending.back();
        pending.pop_back();
        if (!j->is_structured()) continue;
        deepest = std::max(deepest, level + 1);
        for (const auto& e : *j) pending.emplace_back(&e, level + 1);
    }
    return deepest;
}

void check(bool ok) {
    if (!ok) std::abort();
}

// A written record may nest one level deeper than what was read (a condition read from `{}` is
// written with `"rules": []`), so a record read at the very edge of the nesting limit may not read
// back; every other failure to read back is a fault.
template <class T>
void check_reads_back(const json::ReadResult<T>& again, const T& expected) {
    if (!again) {
        check(again.error().message == "recursion limit exceeded");
        return;
    }
    check(*again == expected);
}

// Writes a record that was read, reads it back from the value, its text and its buffered form.
template <class T, class Write>
void round_trip(const T& record, Write&& write, bool buffered_form) {
    std::optional<Json> written = write(record);
    check(written.has_value());
    check_reads_back(rec::from_text<T>(written->dump()), record);
    if (buffered_form) check_reads_back(rec::from_buffered<T>(json::buffer_json(Json(*written)), true), record);
    check_reads_back(rec::from_value<T>(std::move(*written)), record);
}

template <class T, class Write>
void run(const Json* v, std::string_view text, const Json* parsed, Write&& write, bool buffered_form) {
    if (v) {
        auto from_value = rec::from_value<T>(Json(*v));
        if (from_value) round_trip(*from_value, write, buffered_form);
        if (buffered_form) {
            auto from_content = rec::from_buffered<T>(json::buffer_json(Json(*v)), true);
            if (from_content) round_trip(*from_content, write, buffered_form);
        }
    }
    auto from_text = rec::from_text<T>(text);
    if (!from_text) return;
    round_trip(*from_text, write, buffered_form);
    // Text that reads also reads alike as a value (a value cannot repeat a key, so the converse
    // does not hold).
    if (parsed) {
        auto again = rec::from_value<T>(Json(*parsed));
        check(again.has_value() && *again == *from_text);
    }
}

template <class T>
std::optional<Json> plain_write(const T& r) {
    return rec::to_value(r);
}

std::optional<Json> write_steps(const std::vector<Step>& s) {
    auto w = Step::list_to_value(s);
    return w ? std::optional<Json>(std::move(*w)) : std::nullopt;
}

std::optional<Json> write_scenario(const Scenario& s) {
    auto w = Scenario::to_value(s);
    return w ? std::optional<Json>(std::move(*w)) : std::nullopt;
}

}  // namespace

void fuzz_scenario_readers(const Json& v, std::string_view text) {
    const bool copyable = nesting(v) <= kMaxCopyDepth;
    const Json* value = copyable ? &v : nullptr;
    std::optional<Json> parsed_text;
    if (copyable) {
        if (auto p = json::parse_json(text); p && *p == v) parsed_text = std::move(*p);
    }
    const Json* parsed = parsed_text ? &*parsed_text : nullptr;

    run<Scenario>(value, text, parsed, write_scenario, false);
    run<std::vector<Step>>(value, text, parsed, write_steps, true);
    run<Condition>(value, text, parsed, plain_write<Condition>, true);
    run<std::vector<Rule>>(value, text, parsed, plain_write<std::vector<Rule>>, true);
    run<std::vector<StepValue>>(value, text, parsed, plain_write<std::vector<StepValue>>, true);
    run<std::vector<StepOutput>>(value, text, parsed, plain_write<std::vector<StepOutput>>, true);
    run<std::vector<StepCheck>>(value, text, parsed, plain_write<std::vector<StepCheck>>, true);
    run<std::vector<Branch>>(value, text, parsed, plain_write<std::vector<Branch>>, true);
    run<std::optional<Retry>>(value, text, parsed, plain_write<std::optional<Retry>>, true);

    if (value) {
        // The operand rule gives the same text, or the same refusal, from a value and its buffer.
        auto a = Any::from_value(Json(v));
        auto b = Any::from_content(json::buffer_json(Json(v)));
        check(a.has_value() == b.has_value() && (!a || *a == *b));
        // The step kind from the entries of one step map.
        if (v.is_object()) {
            auto kind = Step::from_flat_content(json::buffer_json(Json(v)), true);
            if (kind) {
                Step s;
                s.kind = std::move(*kind);
                round_trip(std::vector<Step>{std::move(s)}, write_steps, true);
            }
        }
    }
}

}  // namespace tavrel::fuzz
