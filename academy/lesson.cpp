#include "academy/lesson.hpp"

#include <algorithm>
#include <span>

#include "core/json/describe.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::academy::BadgeDef)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::UnitMeta)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Question)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Probe)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::CallAction)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Parts)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::LessonStep)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::Lab)
TAVREL_RECORD_INSTANTIATE(tavrel::academy::LessonMeta)

namespace tavrel::academy {

namespace {

using json::ReadError;
using json::ReadResult;

std::unexpected<ReadError> fail(std::string message) { return std::unexpected(ReadError{std::move(message)}); }

// Reads `v` with codec C into `out`, sharing the depth of the enclosing read.
template <class C, class T>
ReadResult<void> read_with(Json& v, rec::ReadCtx& ctx, T& out) {
    rec::JsonSrc src(v, ctx);
    return C::read(src, out);
}

template <class T, class C>
ReadResult<T> read_top(Json v) {
    return rec::from_value<T, C>(std::move(v));
}

// An externally tagged value: a variant name alone, or a mapping of one key naming the variant
// over its content. Every variant here has content, so a name alone is refused.
ReadResult<std::size_t> variant_of(Json& v, std::span<const std::string_view> names, Json*& content) {
    auto index_of = [&](std::string_view name) -> ReadResult<std::size_t> {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return fail(rec::unknown_variant_text(name, names));
        return static_cast<std::size_t>(it - names.begin());
    };
    if (v.is_string()) {
        auto i = index_of(v.get_ref<const std::string&>());
        if (!i) return i;
        return fail(rec::invalid_type_text("unit variant", "newtype variant"));
    }
    if (v.is_object()) {
        auto& obj = v.get_ref<Json::object_t&>();
        if (obj.size() != 1) return fail(std::string(rec::kSingleKey));
        auto i = index_of(obj.front().first);
        if (!i) return i;
        content = &obj.front().second;
        return i;
    }
    return fail(rec::invalid_type_text(json::describe(v), "string or map"));
}

Json tagged(std::string_view name, Json content) {
    Json obj = Json::object();
    obj[std::string(name)] = std::move(content);
    return obj;
}

constexpr std::string_view kNoAnswer = "data did not match any variant of untagged enum Answer";
constexpr std::string_view kNoForm = "data did not match any variant of untagged enum Form";

// The repeated "server" keys of the text this thread reads, if it is told of any.
thread_local const RepeatedServerKeys* reading_repeated = nullptr;

// Whether the mapping being read at `at` wrote "server" twice in its text. The path's optional
// steps stand for no key or position of the text and are passed over.
bool server_written_twice(const rec::ValuePath* at) {
    if (!reading_repeated || reading_repeated->mappings.empty()) return false;
    std::vector<const rec::ValuePath*> steps;
    for (const auto* p = at; p && p->kind != rec::ValuePath::Kind::root; p = p->parent)
        if (p->kind != rec::ValuePath::Kind::optional) steps.push_back(p);
    std::reverse(steps.begin(), steps.end());
    const auto same = [&](const std::vector<RepeatedServerKeys::Step>& mapping) {
        if (mapping.size() != steps.size()) return false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const bool is_index = steps[i]->kind == rec::ValuePath::Kind::index;
            if (mapping[i].is_index != is_index) return false;
            if (is_index ? mapping[i].index != steps[i]->index : mapping[i].key != steps[i]->key) return false;
        }
        return true;
    };
    return std::any_of(reading_repeated->mappings.begin(), reading_repeated->mappings.end(), same);
}

}  // namespace

RepeatedServerKeysScope::RepeatedServerKeysScope(const RepeatedServerKeys& keys) : previous_(reading_repeated) {
    reading_repeated = &keys;
}
RepeatedServerKeysScope::~RepeatedServerKeysScope() { reading_repeated = previous_; }

std::set<std::string> progress_badge_ids() {
    std::set<std::string> ids;
    for (const auto& b : EXTRA_BADGES) ids.emplace(b.id);
    return ids;
}

json::ReadResult<BadgeDef> BadgeDef::from_value(Json v) {
    return read_top<BadgeDef, rec::StrictCodec<BadgeDef>>(std::move(v));
}
json::ReadResult<UnitMeta> UnitMeta::from_value(Json v) {
    return read_top<UnitMeta, rec::StrictCodec<UnitMeta>>(std::move(v));
}
json::ReadResult<LessonMeta> LessonMeta::from_value(Json v) {
    return read_top<LessonMeta, rec::StrictCodec<LessonMeta>>(std::move(v));
}
json::ReadResult<std::vector<Question>> Question::list_from_value(Json v) {
    return read_top<std::vector<Question>, rec::ListCodec<Question, rec::StrictCodec<Question>>>(std::move(v));
}
json::ReadResult<std::vector<LessonStep>> LessonStep::list_from_value(Json v) {
    return read_top<std::vector<LessonStep>, rec::ListCodec<LessonStep, rec::StrictCodec<LessonStep>>>(std::move(v));
}
json::ReadResult<std::vector<SolutionAction>> SolutionAction::list_from_value(Json v) {
    return read_top<std::vector<SolutionAction>, rec::ListCodec<SolutionAction, SolutionActionCodec>>(std::move(v));
}
json::ReadResult<std::optional<Lab>> Lab::from_value(Json v) {
    return read_top<std::optional<Lab>, rec::OptionalCodec<Lab, rec::StrictCodec<Lab>>>(std::move(v));
}
json::ReadResult<LabCheck> LabCheck::from_value(Json v) { return read_top<LabCheck, LabCheckCodec>(std::move(v)); }
json::ReadResult<TrafficCheck> TrafficCheck::from_value(Json v) {
    return read_top<TrafficCheck, TrafficCheckCodec>(std::move(v));
}
json::ReadResult<Answer> Answer::from_value(Json v) { return read_top<Answer, AnswerCodec>(std::move(v)); }
json::ReadResult<Parts> Parts::from_value(Json v) { return read_top<Parts, FormCodec>(std::move(v)); }

// ---- readers of the values that are not plain field tables

json::ReadResult<LabCheck> read_lab_check(Json v, rec::ReadCtx& ctx) {
    Json* content = nullptr;
    auto index = variant_of(v, LabCheck::kind_names, content);
    if (!index) return std::unexpected(index.error());
    LabCheck out;
    out.kind = static_cast<LabCheck::Kind>(*index);
    ReadResult<void> r;
    using K = LabCheck::Kind;
    // The content stands under its kind's key, as in the text.
    const rec::PathStep step(ctx, LabCheck::kind_names[*index]);
    switch (out.kind) {
        case K::request:
        case K::message: r = read_with<TrafficCheckCodec>(*content, ctx, out.traffic); break;
        case K::send:
        case K::call:
        case K::saved:
        case K::run:
        case K::load: out.value = std::move(*content); break;
        case K::probe: r = read_with<rec::StrictCodec<Probe>>(*content, ctx, out.probe); break;
        case K::answer: r = read_with<AnswerCodec>(*content, ctx, out.answer); break;
        case K::all:
        case K::any: r = read_with<rec::ListCodec<LabCheck, LabCheckCodec>>(*content, ctx, out.items); break;
    }
    if (!r) return std::unexpected(r.error());
    return out;
}

Json LabCheckCodec::write(const LabCheck& v) {
    using K = LabCheck::Kind;
    const auto name = LabCheck::kind_names[static_cast<std::size_t>(v.kind)];
    switch (v.kind) {
        case K::request:
        case K::message: return tagged(name, TrafficCheckCodec::write(v.traffic));
        case K::probe: return tagged(name, rec::to_value(v.probe));
        case K::answer: return tagged(name, AnswerCodec::write(v.answer));
        case K::all:
        case K::any: return tagged(name, rec::ListCodec<LabCheck, LabCheckCodec>::write(v.items));
        default: return tagged(name, v.value);
    }
}

json::ReadResult<SolutionAction> read_solution_action(Json v, rec::ReadCtx& ctx) {
    Json* content = nullptr;
    auto index = variant_of(v, SolutionAction::kind_names, content);
    if (!index) return std::unexpected(index.error());
    SolutionAction out;
    out.kind = static_cast<SolutionAction::Kind>(*index);
    ReadResult<void> r;
    using K = SolutionAction::Kind;
    switch (out.kind) {
        case K::send:
        case K::save: out.value = std::move(*content); break;
        case K::call: r = read_with<rec::StrictCodec<CallAction>>(*content, ctx, out.call); break;
        case K::answer: r = read_with<rec::Codec<std::string>>(*content, ctx, out.answer); break;
        case K::wait: r = read_with<rec::Codec<std::uint64_t>>(*content, ctx, out.wait_ms); break;
    }
    if (!r) return std::unexpected(r.error());
    return out;
}

Json SolutionActionCodec::write(const SolutionAction& v) {
    using K = SolutionAction::Kind;
    const auto name = SolutionAction::kind_names[static_cast<std::size_t>(v.kind)];
    switch (v.kind) {
        case K::call: return tagged(name, rec::to_value(v.call));
        case K::answer: return tagged(name, Json(v.answer));
        case K::wait: return tagged(name, Json(v.wait_ms));
        default: return tagged(name, v.value);
    }
}

json::ReadResult<TrafficCheck> read_traffic_check(Json v, rec::ReadCtx& ctx) {
    if (!v.is_object()) return fail(rec::invalid_type_text(json::describe(v), "struct TrafficCheck"));
    TrafficCheck out;
    bool server = false;
    for (auto& [key, value] : v.get_ref<Json::object_t&>()) {
        if (key == "server") {
            // The value holds the key once; its text may have written it twice.
            if (server || server_written_twice(ctx.at)) return fail(rec::duplicate_field_text("server"));
            if (!value.is_string()) return fail(rec::invalid_type_text(json::describe(value), "a string"));
            out.server = std::move(value.get_ref<std::string&>());
            server = true;
        } else {
            out.expect[key] = std::move(value);
        }
    }
    if (!server) return fail(rec::missing_field_text("server"));
    return out;
}

Json TrafficCheckCodec::write(const TrafficCheck& v) {
    Json obj = Json::object();
    obj["server"] = v.server;
    for (const auto& [k, e] : v.expect.items()) obj[k] = e;
    return obj;
}

json::ReadResult<Answer> read_answer(Json v, rec::ReadCtx& /*ctx*/) {
    Answer out;
    if (v.is_string()) {
        out.texts.push_back(std::move(v.get_ref<std::string&>()));
        return out;
    }
    if (v.is_array()) {
        out.list = true;
        for (auto& e : v.get_ref<Json::array_t&>()) {
            if (!e.is_string()) return fail(std::string(kNoAnswer));
            out.texts.push_back(std::move(e.get_ref<std::string&>()));
        }
        return out;
    }
    return fail(std::string(kNoAnswer));
}

Json AnswerCodec::write(const Answer& v) {
    if (!v.list && v.texts.size() == 1) return Json(v.texts.front());
    return Json(v.texts);
}

json::ReadResult<Parts> read_parts(Json v, rec::ReadCtx& ctx) {
    Parts out;
    if (v.is_boolean()) {
        out.http = v.get<bool>();
        return out;
    }
    // The record form is a trial: its failure only means that neither form fits.
    rec::ReadCtx trial;
    trial.depth = ctx.depth;
    if (read_with<rec::StrictCodec<Parts>>(v, trial, out)) return out;
    return fail(std::string(kNoForm));
}

Json FormCodec::write(const Parts& v) { return rec::to_value(v); }

}  // namespace tavrel::academy
