#pragma once
// The first of three waits to finish, started in a turning order. Asio's `||` starts its
// operands in the order written, and of two that are ready at once the one started first wins:
// a fixed order lets an always-ready side (a chunk after chunk of a fast stream, a token already
// cancelled) starve the others. A reader that races its next item against its cancel token and
// its deadline therefore starts them from a random operand each time.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstddef>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "core/task.hpp"

namespace tavrel::api::send {

// Which of the three waits of `first_of` finished first, and the first wait's value when it was
// that one.
template <class T>
struct FirstOf {
    std::size_t index = 0;
    std::optional<T> value;
};

namespace first_of_detail {

// The first operand's value in a box: a value that is itself a variant must not be flattened
// into the race's result.
template <class T>
struct Held {
    T value;
};

template <class T>
core::Task<Held<T>> held(core::Task<T> t) {
    // Awaited into a named local: g++ 12 frees a braced temporary around a co_await twice.
    auto value = co_await std::move(t);
    co_return Held<T>{std::move(value)};
}

template <class T>
core::Task<void> discarded(core::Task<T> t) {
    co_await std::move(t);
}

}  // namespace first_of_detail

// A start for `first_of`: 0, 1 or 2, each as likely, drawn anew for each call.
inline std::size_t random_start() {
    thread_local std::minstd_rand engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, 2)(engine);
}

// Waits for the first of `a`, `b` and `c`, started from the operand `start` (0, 1 or 2) on in
// turn; the others are cancelled. The values of `b` and `c` are dropped: they are signals.
template <class A, class B, class C>
core::Task<FirstOf<A>> first_of(std::size_t start, core::Task<A> a, core::Task<B> b, core::Task<C> c) {
    using namespace boost::asio::experimental::awaitable_operators;
    using first_of_detail::discarded;
    using first_of_detail::held;
    FirstOf<A> out;
    switch (start % 3) {
        case 0: {
            auto race = held(std::move(a)) || discarded(std::move(b)) || discarded(std::move(c));
            auto r = co_await std::move(race);
            out.index = r.index();
            if (r.index() == 0) out.value = std::move(std::get<0>(r).value);
            break;
        }
        case 1: {
            auto race = discarded(std::move(b)) || discarded(std::move(c)) || held(std::move(a));
            auto r = co_await std::move(race);
            out.index = (r.index() + 1) % 3;
            if (r.index() == 2) out.value = std::move(std::get<2>(r).value);
            break;
        }
        default: {
            auto race = discarded(std::move(c)) || held(std::move(a)) || discarded(std::move(b));
            auto r = co_await std::move(race);
            out.index = (r.index() + 2) % 3;
            if (r.index() == 1) out.value = std::move(std::get<1>(r).value);
            break;
        }
    }
    co_return out;
}

}  // namespace tavrel::api::send
