#include "workspace/model/connection_options_messages.hpp"

#include <utility>

#include "core/json/buffered.hpp"
#include "core/json/describe.hpp"

namespace tavrel::workspace {

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v) {
    return rec::from_value<std::vector<SavedMessage>>(std::move(v));
}

json::ReadResult<std::vector<ConnectStep>> ConnectStep::list_from_value(Json v) {
    return rec::from_value<std::vector<ConnectStep>>(std::move(v));
}

namespace detail {
namespace {

using Alternatives = ConnectStep::variant_type;

// Whether `v` nests containers deeper than `limit` levels, found without recursion so that no
// value handed in by a caller can exhaust the stack.
bool deeper_than(const Json& v, int limit) {
    std::vector<std::pair<const Json*, int>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [j, d] = stack.back();
        stack.pop_back();
        if (!j->is_structured()) continue;
        if (d > limit) return true;
        for (const auto& e : *j) stack.emplace_back(&e, d + 1);
    }
    return false;
}

template <std::size_t I>
bool variant_knows(std::string_view key) {
    using T = std::variant_alternative_t<I, Alternatives>;
    static constexpr auto keys = rec::RecordVisitor<T, rec::BufferedSrc>::keys();
    for (auto k : keys)
        if (k == key) return true;
    return false;
}

bool knows(std::size_t tag, std::string_view key) {
    switch (tag) {
        case 0: return variant_knows<0>(key);
        case 1: return variant_knows<1>(key);
        default: return variant_knows<2>(key);
    }
}

template <std::size_t I>
json::ReadResult<ConnectStep> read_variant(json::BufferedValue& body, rec::ReadCtx& ctx) {
    using T = std::variant_alternative_t<I, Alternatives>;
    rec::BufferedSrc src(body, ctx);
    T out{};
    if (auto r = rec::Codec<T>::read(src, out); !r) return std::unexpected(std::move(r.error()));
    return ConnectStep(std::in_place_index<I>, std::move(out));
}

}  // namespace

json::ReadResult<std::size_t> step_tag(const Json& v) {
    if (!v.is_string()) return json::read_error(rec::invalid_type_text(json::describe(v), "variant identifier"));
    const auto& name = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < ConnectStep::variant_names.size(); ++i)
        if (ConnectStep::variant_names[i] == name) return i;
    return json::read_error(rec::unknown_variant_text(name, ConnectStep::variant_names));
}

json::ReadResult<ConnectStep> step_from_parts(StepParts&& parts, rec::ReadCtx& ctx) {
    if (!parts.has_tag) return json::read_error(rec::missing_field_text("type"));
    // The body joins the depth of the value it came from.
    const int room = rec::max_depth - ctx.depth - 2;
    json::BufferedValue body;
    if (parts.positional) {
        body.kind = json::BufferedValue::Kind::seq;
        body.items.reserve(parts.elements.size());
        for (auto& e : parts.elements) {
            if (deeper_than(e, room)) return json::read_error("recursion limit exceeded");
            body.items.push_back(json::buffer_json(std::move(e)));
        }
    } else {
        body.kind = json::BufferedValue::Kind::map;
        for (auto& [key, value] : parts.entries) {
            if (!knows(parts.tag, key)) continue;  // skipped unread, like any unknown key
            if (deeper_than(value, room)) return json::read_error("recursion limit exceeded");
            body.items.push_back(json::BufferedValue::make_string(std::move(key)));
            body.items.push_back(json::buffer_json(std::move(value)));
        }
    }
    // Inside a step, null is described as JSON names it, and unknown keys are not reported.
    const bool unit_as_null = std::exchange(ctx.unit_as_null, true);
    auto* unknown = std::exchange(ctx.unknown_keys, nullptr);
    json::ReadResult<ConnectStep> out;
    switch (parts.tag) {
        case 0: out = read_variant<0>(body, ctx); break;
        case 1: out = read_variant<1>(body, ctx); break;
        default: out = read_variant<2>(body, ctx); break;
    }
    ctx.unit_as_null = unit_as_null;
    ctx.unknown_keys = unknown;
    return out;
}

json::ReadResult<ConnectStep> step_from_json(Json v, rec::ReadCtx& ctx) {
    StepParts parts;
    if (v.is_object()) {
        for (auto& [key, value] : v.get_ref<Json::object_t&>()) {
            if (key == "type") {
                auto t = step_tag(value);
                if (!t) return std::unexpected(std::move(t.error()));
                parts.has_tag = true;
                parts.tag = *t;
                continue;
            }
            parts.entries.emplace_back(key, std::move(value));
        }
    } else if (v.is_array()) {
        auto& arr = v.get_ref<Json::array_t&>();
        if (arr.empty()) return json::read_error(rec::missing_field_text("type"));
        auto t = step_tag(arr.front());
        if (!t) return std::unexpected(std::move(t.error()));
        parts.has_tag = true;
        parts.tag = *t;
        parts.positional = true;
        parts.elements.reserve(arr.size() - 1);
        for (std::size_t i = 1; i < arr.size(); ++i) parts.elements.push_back(std::move(arr[i]));
    } else {
        return json::read_error(rec::invalid_type_text(json::describe(v), "internally tagged enum ConnectStep"));
    }
    return step_from_parts(std::move(parts), ctx);
}

Json step_to_json(const ConnectStep& step) {
    Json out = Json::object();
    auto& m = out.get_ref<Json::object_t&>();
    m.Container::emplace_back("type", std::string(ConnectStep::variant_names[step.index()]));
    std::visit(
        [&](const auto& s) {
            Json body = rec::to_value(s);
            for (auto& [k, v] : body.get_ref<Json::object_t&>()) m.Container::emplace_back(k, std::move(v));
        },
        static_cast<const Alternatives&>(step));
    return out;
}

}  // namespace detail
}  // namespace tavrel::workspace
