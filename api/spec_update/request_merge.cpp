#include "api/spec_update/request_merge.hpp"

#include <array>
#include <string_view>

namespace tavrel::api::spec_update {

namespace {

constexpr std::array<std::string_view, 9> kMerged = {
    "method", "url", "headers", "body", "pathParams", "disabledParams", "paramDescriptions", "auth", "docs"};

Json form(const workspace::Request& r) {
    Json v = r.to_value();
    return v.is_object() ? v : Json::object();
}

const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    return it == obj.end() ? nullptr : &*it;
}

bool same(const Json* a, const Json* b) {
    if (!a || !b) return !a && !b;
    return json_equal(*a, *b);
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
    using T = Json::value_t;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case T::null: return true;
        case T::boolean: return a.get<bool>() == b.get<bool>();
        case T::string: return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
        case T::number_integer: return a.get<std::int64_t>() == b.get<std::int64_t>();
        case T::number_unsigned: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        case T::number_float: return a.get<double>() == b.get<double>();
        case T::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!json_equal(a[i], b[i])) return false;
            return true;
        }
        case T::object: {
            if (a.size() != b.size()) return false;
            for (const auto& [k, v] : a.items()) {
                auto it = b.find(k);
                if (it == b.end() || !json_equal(v, *it)) return false;
            }
            return true;
        }
        case T::binary: return a == b;
        case T::discarded: return false;
    }
    return false;
}

MergeResult merge_request(const workspace::Request& current, const workspace::Request* old,
                          const workspace::Request& updated) {
    const Json cur = form(current);
    const std::optional<Json> was = old ? std::optional<Json>(form(*old)) : std::nullopt;
    const Json now = form(updated);
    Json result = cur;
    MergeResult out;

    auto take_new = [&](std::string_view key, const Json* value) {
        if (value) result[std::string(key)] = *value;
        else result.erase(std::string(key));
        out.fields.emplace_back(key);
    };

    for (std::size_t i = 0; i < kMerged.size(); ++i) {
        const auto key = kMerged[i];
        const Json* c = member(cur, key);
        const Json* n = member(now, key);
        if (same(c, n)) continue;
        if (!was) {
            if (i < 7) take_new(key, n);
            continue;
        }
        const Json* o = member(*was, key);
        if (n) {
            if (o && json_equal(*o, *n)) continue;  // the document did not change it
            if (!o) {
                if (!c) take_new(key, n);
                else out.kept.emplace_back(key);
                continue;
            }
            if (c && json_equal(*c, *o)) take_new(key, n);
            else out.kept.emplace_back(key);
            continue;
        }
        // The new document leaves the member out.
        if (!o) continue;
        if (c && json_equal(*c, *o)) take_new(key, nullptr);
        else out.kept.emplace_back(key);
    }

    auto merged = workspace::Request::from_value(std::move(result));
    out.request = merged ? std::move(*merged) : current;
    return out;
}

bool requests_equal(const workspace::Request& a, const workspace::Request& b) { return a == b; }

}  // namespace tavrel::api::spec_update
