#pragma once
// A record `T` kept for a holder that sits below `T`'s owner: an application event carries a
// connection's, a run's or a server's inner event, made by its owner with `hold`. The holder
// keeps the record itself (shared, never changed) and the function that writes it, made by `hold`
// where `T` is complete, so the record is written straight to compact text when the holder is
// (`append_compact`), and no JSON value is built for it. The wire types take `T`'s type for it,
// as for `JsonOf`; `T` may be incomplete where the holder is declared.
//
// `T` may also be a choice (`Choice`, core/record/json_of.hpp): the holder then keeps one of the
// records the choice names, made with `hold_as<T>`, and writes that record's own object.
//
// A holder read from JSON, or made from a JSON value, keeps that value instead and writes it as
// it stands. Two holders are equal when they write the same text.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>

#include "core/json/json.hpp"
#include "core/json/write.hpp"
#include "core/record/compact_text.hpp"
#include "core/record/json_of.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"

namespace tavrel::core::record {

namespace held_detail {
template <class X, class V>
inline constexpr bool alternative_of = false;
template <class X, class... A>
inline constexpr bool alternative_of<X, std::variant<A...>> = (std::is_same_v<X, A> || ...);
}  // namespace held_detail

template <class T>
class Held {
public:
    using described_by = T;

    Held() = default;
    // A holder of a value written elsewhere (read from JSON, or a test's own).
    Held(Json written) : value_(std::move(written)) {}  // NOLINT(google-explicit-constructor)

    // The record, or null for a holder of a JSON value. `T` must be complete here.
    const T* record() const requires(!Choice<T>) { return static_cast<const T*>(record_.get()); }

    // For a choice: the record when it is an `X`, else null (a holder of a JSON value included).
    template <class X>
    const X* record_as() const requires Choice<T> {
        return type_ == &typeid(X) ? static_cast<const X*>(record_.get()) : nullptr;
    }

    // The tag of a tagged record (its "type"), or the value's "type" text; empty when there is none.
    std::string_view tag() const {
        if (record_) return tag_;
        if (!value_.is_object()) return {};
        const auto type = value_.find("type");
        if (type == value_.end() || !type->is_string()) return {};
        return type->template get_ref<const std::string&>();
    }

    // Appends the compact text of the record (or of the value).
    void append_written(std::string& out) const {
        if (record_) append_(out, record_.get());
        else json::append_compact(out, value_);
    }

    // The record's JSON value, keys in their order, for a reader that wants one.
    Json to_value() const { return record_ ? to_value_(record_.get()) : value_; }

    bool operator==(const Held& o) const { return text() == o.text(); }

    template <class X>
    friend Held<std::decay_t<X>> hold(X&& v);
    template <class C, class X>
    friend Held<C> hold_as(X&& v);

private:
    std::string text() const {
        std::string out;
        append_written(out);
        return out;
    }

    std::shared_ptr<const void> record_;
    void (*append_)(std::string&, const void*) = nullptr;
    Json (*to_value_)(const void*) = nullptr;
    std::string_view tag_;
    const std::type_info* type_ = nullptr;
    Json value_;
};

// Keeps `v` for a holder that cannot see `T` whole.
template <class X>
Held<std::decay_t<X>> hold(X&& v) {
    using T = std::decay_t<X>;
    Held<T> h;
    auto kept = std::make_shared<const T>(std::forward<X>(v));
    if constexpr (TaggedRecord<T>)
        h.tag_ = T::variant_names[static_cast<const typename T::variant_type&>(*kept).index()];
    h.record_ = std::move(kept);
    h.append_ = [](std::string& out, const void* p) { append_compact(out, *static_cast<const T*>(p)); };
    h.to_value_ = [](const void* p) { return record::to_value(*static_cast<const T*>(p)); };
    return h;
}

// Keeps `v`, one of the records the choice `C` names, for a holder of the choice.
template <class C, class X>
Held<C> hold_as(X&& v) {
    using R = std::decay_t<X>;
    static_assert(Choice<C> && held_detail::alternative_of<R, typename C::choice_type>, "the choice names this record");
    Held<C> h;
    auto kept = std::make_shared<const R>(std::forward<X>(v));
    if constexpr (TaggedRecord<R>)
        h.tag_ = R::variant_names[static_cast<const typename R::variant_type&>(*kept).index()];
    h.record_ = std::move(kept);
    h.type_ = &typeid(R);
    h.append_ = [](std::string& out, const void* p) { append_compact(out, *static_cast<const R*>(p)); };
    h.to_value_ = [](const void* p) { return record::to_value(*static_cast<const R*>(p)); };
    return h;
}

template <class T>
struct Codec<Held<T>> {
    template <class Src>
    static ReadResult<void> read(Src& s, Held<T>& out) {
        Json value;
        if (auto r = s.any(value); !r) return r;
        out = Held<T>(std::move(value));
        return {};
    }
    static Json write(const Held<T>& v) { return v.to_value(); }
};

}  // namespace tavrel::core::record
