#pragma once
// std::expected for every compiler the project builds with. g++ 12 has it; clang 14 (the fuzzing
// compiler) cannot compile libstdc++'s <expected>, so for it alone a small compatible stand-in
// with the same names is provided.
#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E e) : e_(std::move(e)) {}
    constexpr const E& error() const& { return e_; }
    constexpr E& error() & { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && std::is_constructible_v<T, U>)
        // The constraint above keeps expected itself out (clang-tidy 14 does not read it).
        // NOLINTNEXTLINE(bugprone-forwarding-reference-overload)
        constexpr expected(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class... Args>
    requires std::is_constructible_v<T, Args...>
    constexpr explicit expected(std::in_place_t, Args&&... args)
        : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}
    template <class G>
    constexpr expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error())) {}

    constexpr bool has_value() const { return v_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr T& operator*() & { return std::get<0>(v_); }
    constexpr const T& operator*() const& { return std::get<0>(v_); }
    constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
    constexpr T* operator->() { return &std::get<0>(v_); }
    constexpr const T* operator->() const { return &std::get<0>(v_); }
    constexpr T& value() & { return std::get<0>(v_); }
    constexpr const T& value() const& { return std::get<0>(v_); }
    constexpr T&& value() && { return std::get<0>(std::move(v_)); }
    constexpr E& error() & { return std::get<1>(v_); }
    constexpr const E& error() const& { return std::get<1>(v_); }
    constexpr E&& error() && { return std::get<1>(std::move(v_)); }
    template <class U>
    constexpr T value_or(U&& d) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(d));
    }

private:
    std::variant<T, E> v_;
};

template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    constexpr expected() = default;
    template <class G>
    constexpr expected(const unexpected<G>& u) : e_(u.error()), ok_(false) {}
    template <class G>
    constexpr expected(unexpected<G>&& u) : e_(std::move(u.error())), ok_(false) {}
    constexpr bool has_value() const { return ok_; }
    constexpr explicit operator bool() const { return ok_; }
    constexpr void operator*() const {}
    constexpr void value() const {}
    constexpr E& error() & { return e_; }
    constexpr const E& error() const& { return e_; }
    constexpr E&& error() && { return std::move(e_); }

private:
    E e_{};
    bool ok_ = true;
};

}  // namespace std
#endif
