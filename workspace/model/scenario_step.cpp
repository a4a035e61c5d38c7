#include "workspace/model/scenario_step.hpp"

#include <bitset>
#include <utility>

#include "core/json/buffer_text.hpp"
#include "core/json/describe.hpp"
#include "core/json/text_reader.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

using json::BufferedValue;
using json::ReadResult;
using rec::ReadCtx;
using K = BufferedValue::Kind;

constexpr std::string_view kTooDeep = "recursion limit exceeded";

// Entries kept aside while a step's common keys are read: key, value, key, value, ...
using Entries = std::vector<BufferedValue>;

// Values buffered from JSON describe their null as "null"; this holds for the duration of one
// step's content read and restores the caller's setting after it.
class UnitAsNull {
public:
    explicit UnitAsNull(ReadCtx& ctx) : ctx_(ctx), saved_(ctx.unit_as_null) { ctx_.unit_as_null = true; }
    ~UnitAsNull() { ctx_.unit_as_null = saved_; }
    UnitAsNull(const UnitAsNull&) = delete;
    UnitAsNull& operator=(const UnitAsNull&) = delete;

private:
    ReadCtx& ctx_;
    bool saved_;
};

// Buffers a JSON value with at most `depth_left` levels of containers. A JSON value built in
// code can nest without limit; this is where such a value is refused rather than recursed into.
ReadResult<void> buffer_json_bounded(Json& v, BufferedValue& out, int depth_left) {
    if (!v.is_array() && !v.is_object()) {
        out = json::buffer_json(std::move(v));
        return {};
    }
    if (depth_left <= 0) return json::read_error(std::string(kTooDeep));
    if (v.is_array()) {
        out.kind = K::seq;
        auto& arr = v.get_ref<Json::array_t&>();
        out.items.resize(arr.size());
        for (std::size_t i = 0; i < arr.size(); ++i)
            if (auto r = buffer_json_bounded(arr[i], out.items[i], depth_left - 1); !r) return r;
        return {};
    }
    out.kind = K::map;
    auto& obj = v.get_ref<Json::object_t&>();
    out.items.reserve(obj.size() * 2);
    for (auto& [k, e] : obj) {
        out.items.push_back(BufferedValue::make_string(k));
        out.items.emplace_back();
        if (auto r = buffer_json_bounded(e, out.items.back(), depth_left - 1); !r) return r;
    }
    return {};
}

bool is_text_key(const BufferedValue& k) { return k.kind == K::string || k.kind == K::bytes; }

// The step type: a name, or (unlike the unit enumerations) a position.
ReadResult<std::size_t> read_type(const BufferedValue& v, const ReadCtx& ctx) {
    if (is_text_key(v)) {
        for (std::size_t i = 0; i < kStepTypeNames.size(); ++i)
            if (kStepTypeNames[i] == v.str) return i;
        return json::read_error(rec::unknown_variant_text(v.str, kStepTypeNames));
    }
    if (v.kind == K::u8 || v.kind == K::u64) {
        if (v.u < kStepTypeNames.size()) return static_cast<std::size_t>(v.u);
        return json::read_error(rec::invalid_value_text(json::describe_uint(v.u), "variant index 0 <= i < 11"));
    }
    return json::read_error(rec::invalid_type_text(json::describe(v, ctx.unit_as_null), "variant identifier"));
}

template <std::size_t I>
ReadResult<StepKind> read_type_keys(BufferedValue& content, ReadCtx& ctx) {
    using T = std::variant_alternative_t<I, StepKind>;
    T out{};
    rec::BufferedSrc src(content, ctx);
    if (auto r = rec::Codec<T>::read(src, out); !r) return std::unexpected(r.error());
    return StepKind(std::in_place_index<I>, std::move(out));
}

template <std::size_t... I>
ReadResult<StepKind> read_kind(std::size_t type, BufferedValue& content, ReadCtx& ctx, std::index_sequence<I...>) {
    using Fn = ReadResult<StepKind> (*)(BufferedValue&, ReadCtx&);
    static constexpr Fn table[] = {&read_type_keys<I>...};
    return table[type](content, ctx);
}

ReadResult<StepKind> kind_from_entries(Entries&& entries, ReadCtx& ctx) {
    std::optional<std::size_t> type;
    BufferedValue content;
    content.kind = K::map;
    content.items.reserve(entries.size());
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (is_text_key(entries[i]) && entries[i].str == "type") {
            if (type) return json::read_error(rec::duplicate_field_text("type"));
            auto t = read_type(entries[i + 1], ctx);
            if (!t) return std::unexpected(t.error());
            type = *t;
            continue;
        }
        content.items.push_back(std::move(entries[i]));
        content.items.push_back(std::move(entries[i + 1]));
    }
    if (!type) return json::read_error(rec::missing_field_text("type"));
    return read_kind(*type, content, ctx, std::make_index_sequence<std::variant_size_v<StepKind>>{});
}

// Which common key a key is: 0 `name`, 1 `enabled`, 2 `continueOnFailure`, -1 none.
int common_key(const Step::MatchedField& m) {
    return m.which == Step::CommonKey::other ? -1 : static_cast<int>(m.which);
}

template <class Src>
ReadResult<void> read_common(int idx, std::string_view key, Src& e, Step& out, std::bitset<3>& seen) {
    if (seen.test(static_cast<std::size_t>(idx))) return e.fail(rec::duplicate_field_text(key));
    seen.set(static_cast<std::size_t>(idx));
    switch (idx) {
        case 0: return e.string(out.name);
        case 1: return e.boolean(out.enabled);
        default: return e.boolean(out.continue_on_failure);
    }
}

void reset_common(Step& out) {
    out.name.clear();
    out.enabled = true;
    out.continue_on_failure = false;
}

}  // namespace

ReadResult<std::vector<Step>> Step::list_from_value(Json v) { return rec::from_value<std::vector<Step>>(std::move(v)); }

ReadResult<std::vector<Step>> Step::list_from_text(std::string_view text) {
    return rec::from_text<std::vector<Step>>(text);
}

ReadResult<std::vector<Step>> Step::list_from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<std::vector<Step>>(std::move(v), unit_as_null);
}

Step::MatchedField Step::match_field(std::string_view key) {
    if (key == "name") return {CommonKey::name, {}};
    if (key == "enabled") return {CommonKey::enabled, {}};
    if (key == "continueOnFailure") return {CommonKey::continue_on_failure, {}};
    return {CommonKey::other, std::string(key)};
}

ReadResult<StepKind> Step::from_flat_content(json::BufferedValue entries, bool unit_as_null) {
    ReadCtx ctx;
    ctx.unit_as_null = unit_as_null;
    if (entries.kind != K::map)
        return json::read_error(rec::invalid_type_text(json::describe(entries, unit_as_null), "a map"));
    return kind_from_entries(std::move(entries.items), ctx);
}

std::size_t steps_nesting_depth(const std::vector<Step>& steps) {
    std::size_t deepest = 0;
    std::vector<std::pair<const std::vector<Step>*, std::size_t>> pending{{&steps, 1}};
    while (!pending.empty()) {
        auto [list, level] = pending.back();
        pending.pop_back();
        for (const auto& s : *list) {
            deepest = std::max(deepest, level);
            for_each_nested_list(s, [&, level = level](const std::vector<Step>& inner) {
                if (!inner.empty()) pending.emplace_back(&inner, level + 1);
            });
        }
    }
    return deepest;
}

WriteResult<void> check_writable_depth(const std::vector<Step>& steps) {
    if (steps_nesting_depth(steps) > max_step_depth)
        return std::unexpected(
            WriteError{"steps are nested more than " + std::to_string(max_step_depth) + " levels deep"});
    return {};
}

WriteResult<Json> Step::list_to_value(const std::vector<Step>& steps) {
    if (auto ok = check_writable_depth(steps); !ok) return std::unexpected(ok.error());
    return rec::to_value(steps);
}

}  // namespace tavrel::workspace

namespace tavrel::core::record {

using workspace::Step;

ReadResult<void> Codec<Step>::read(JsonSrc& s, Step& out) {
    workspace::reset_common(out);
    std::bitset<3> seen;
    workspace::Entries aside;
    auto walked = s.map("struct Step", [&](std::string&& key, JsonSrc& e) -> ReadResult<void> {
        auto field = Step::match_field(key);
        if (const int idx = workspace::common_key(field); idx >= 0)
            return workspace::read_common(idx, key, e, out, seen);
        Json v;
        if (auto r = e.any(v); !r) return r;
        aside.push_back(json::BufferedValue::make_string(std::move(field.other)));
        aside.emplace_back();
        return workspace::buffer_json_bounded(v, aside.back(), max_depth - e.ctx().depth);
    });
    if (!walked) return walked;
    workspace::UnitAsNull from_json(s.ctx());
    auto kind = workspace::kind_from_entries(std::move(aside), s.ctx());
    if (!kind) return std::unexpected(kind.error());
    out.kind = std::move(*kind);
    return {};
}

ReadResult<void> Codec<Step>::read(TextSrc& s, Step& out) {
    workspace::reset_common(out);
    std::bitset<3> seen;
    workspace::Entries aside;
    auto walked = s.map("struct Step", [&](std::string&& key, TextSrc& e) -> ReadResult<void> {
        auto field = Step::match_field(key);
        if (const int idx = workspace::common_key(field); idx >= 0)
            return workspace::read_common(idx, key, e, out, seen);
        aside.push_back(json::BufferedValue::make_string(std::move(field.other)));
        aside.emplace_back();
        return json::buffer_text(e.reader(), aside.back());
    });
    if (!walked) return walked;
    workspace::UnitAsNull from_json(s.ctx());
    auto kind = workspace::kind_from_entries(std::move(aside), s.ctx());
    // Content errors carry no position of their own: they are reported where the step ends.
    if (!kind) return kind.error().has_pos ? std::unexpected(kind.error()) : s.fail(kind.error().message);
    out.kind = std::move(*kind);
    return {};
}

ReadResult<void> Codec<Step>::read(BufferedSrc& s, Step& out) {
    workspace::reset_common(out);
    auto& v = s.value();
    if (v.kind != json::BufferedValue::Kind::map) return s.invalid_type("struct Step");
    auto& ctx = s.ctx();
    if (++ctx.depth >= max_depth) return s.fail(std::string(workspace::kTooDeep));
    std::bitset<3> seen;
    workspace::Entries aside;
    aside.reserve(v.items.size());
    for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        auto& k = v.items[i];
        const bool integer_key = k.kind == json::BufferedValue::Kind::u8 || k.kind == json::BufferedValue::Kind::u64;
        if (!workspace::is_text_key(k) && !integer_key)
            return s.fail(invalid_type_text(json::describe(k, ctx.unit_as_null), "field identifier"));
        if (const int idx = integer_key ? -1 : workspace::common_key(Step::match_field(k.str)); idx >= 0) {
            BufferedSrc e(v.items[i + 1], ctx);
            if (auto r = workspace::read_common(idx, k.str, e, out, seen); !r) return r;
            continue;
        }
        aside.push_back(std::move(k));
        aside.push_back(std::move(v.items[i + 1]));
    }
    --ctx.depth;
    auto kind = workspace::kind_from_entries(std::move(aside), ctx);
    if (!kind) return std::unexpected(kind.error());
    out.kind = std::move(*kind);
    return {};
}

Json Codec<Step>::write(const Step& s) {
    thread_local std::size_t depth = 0;
    if (depth >= workspace::max_step_depth) return Json(nullptr);
    ++depth;
    Json obj = Json::object();
    auto& m = obj.get_ref<Json::object_t&>();
    if (!s.name.empty()) m.Container::emplace_back("name", Json(s.name));
    if (!s.enabled) m.Container::emplace_back("enabled", Json(false));
    if (s.continue_on_failure) m.Container::emplace_back("continueOnFailure", Json(true));
    m.Container::emplace_back("type", Json(std::string(s.type_name())));
    std::visit(
        [&](const auto& kind) {
            Json keys = to_value(kind);
            auto& km = keys.get_ref<Json::object_t&>();
            m.reserve(m.size() + km.size());
            for (auto& [k, val] : km) m.Container::emplace_back(k, std::move(val));
        },
        s.kind);
    --depth;
    return obj;
}

}  // namespace tavrel::core::record

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepOutput)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepCheck)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Retry)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Branch)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepRequest)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepIf)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepForEach)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepRepeat)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepParallel)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepSet)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepWait)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepStop)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepScenario)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepScript)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StepAsk)
