#pragma once
// The asynchronous task type of the whole program: an Asio coroutine. Nothing else from Boost.
#include <boost/asio/awaitable.hpp>

namespace tavrel::core {
template <class T>
using Task = boost::asio::awaitable<T>;
}  // namespace tavrel::core
