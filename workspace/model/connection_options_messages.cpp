#include "workspace/model/connection_options_messages.hpp"

#include <utility>

namespace tavrel::workspace {

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v) {
    return rec::from_value<std::vector<SavedMessage>>(std::move(v));
}

json::ReadResult<std::vector<ConnectStep>> ConnectStep::list_from_value(Json v) {
    return rec::from_value<std::vector<ConnectStep>>(std::move(v));
}

namespace detail {
namespace {

using BV = json::BufferedValue;

// Whether `v` nests containers deeper than `limit` levels, found without recursion.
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

}  // namespace

json::ReadResult<BV> buffer_step(rec::TextSrc& s) {
    BV out;
    const int c = s.reader().peek_ws();
    if (c == '{') {
        out.kind = BV::Kind::map;
        auto r = s.map("a map", [&](std::string&& key, rec::TextSrc& e) -> json::ReadResult<void> {
            Json v;
            if (auto a = e.any(v); !a) return a;
            out.items.push_back(BV::make_string(std::move(key)));
            out.items.push_back(json::buffer_json(std::move(v)));
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    if (c == '[') {
        out.kind = BV::Kind::seq;
        auto r = s.seq("a sequence", [&](rec::TextSrc& e, std::size_t) -> json::ReadResult<void> {
            Json v;
            if (auto a = e.any(v); !a) return a;
            out.items.push_back(json::buffer_json(std::move(v)));
            return {};
        });
        if (!r) return std::unexpected(std::move(r.error()));
        return out;
    }
    return s.invalid_type("internally tagged enum ConnectStep");
}

json::ReadResult<BV> buffer_step(rec::JsonSrc& s) {
    Json v;
    if (auto a = s.any(v); !a) return std::unexpected(std::move(a.error()));
    // Text cannot nest deeper than the limit; a value built in memory is held to the same limit
    // here, since buffering it recurses.
    if (deeper_than(v, rec::max_depth - s.ctx().depth - 1)) return s.fail("recursion limit exceeded");
    return json::buffer_json(std::move(v));
}

}  // namespace detail
}  // namespace tavrel::workspace
