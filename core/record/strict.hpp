#pragma once
// A record read that refuses keys its field table does not list, for data whose every key is
// ours (shipped files) where a misspelt key must not pass unnoticed. The record's field table
// is the same; only the read is stricter:
//
//   rec::field<rec::StrictCodec<CatalogLicense>>("license", ...)
//
// An unknown key fails with "unknown field `k`, expected one of `a`, `b`, ..." at that key.
#include <array>
#include <string>
#include <string_view>

#include "core/json/describe.hpp"
#include "core/record/record.hpp"

namespace tavrel::core::record {

// The keys are listed as "`a`" for one, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
template <Record T>
std::string unknown_field_text(std::string_view key) {
    const auto keys =
        std::apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, T::fields());
    std::string out = "unknown field `" + std::string(key) + "`, ";
    if (keys.empty()) return out + "there are no fields";
    return out + "expected " + json::expected_one_of(keys);
}

template <Record T, class Src>
class StrictVisitor {
public:
    static constexpr int unknown = static_cast<int>(field_count<T>);

    explicit StrictVisitor(T& out) : inner_(out) {}

    int match(std::string_view key) {
        const int i = inner_.match(key);
        if (i >= 0) return i;
        unknown_key_.assign(key);
        return unknown;
    }
    std::string_view key_of(int idx) const {
        return idx == unknown ? std::string_view(unknown_key_) : inner_.key_of(idx);
    }
    bool mark(int idx) { return idx == unknown || inner_.mark(idx); }
    ReadResult<void> read(int idx, Src& s) {
        if (idx == unknown) return s.fail(unknown_field_text<T>(unknown_key_));
        return inner_.read(idx, s);
    }
    ReadResult<void> done(bool positional, std::size_t count, Src& s) { return inner_.done(positional, count, s); }

private:
    RecordVisitor<T, Src> inner_;
    std::string unknown_key_;
};

template <Record T>
struct StrictCodec {
    template <class Src>
    static ReadResult<void> read(Src& s, T& out) {
        StrictVisitor<T, Src> vis(out);
        return s.structure(struct_text<T>(), field_count<T>, vis);
    }
    static Json write(const T& v) { return Codec<T>::write(v); }
};

}  // namespace tavrel::core::record
