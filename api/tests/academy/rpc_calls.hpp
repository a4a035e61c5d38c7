#pragma once
// The calls a lab test makes through the rpc entry from its own thread, for a fixture that has a
// `runtime` and an `api`: the answer; the value of a call that must succeed (a failure fails the
// test); the error of a call as "code: message" ("<ok …>" when it succeeded).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "api/api.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::rpc_testing {

template <class Fixture>
struct RpcCalls {
    ApiResult call(std::string method, Json params = nullptr) {
        auto& self = static_cast<Fixture&>(*this);
        auto fut = boost::asio::co_spawn(core::runtime::fresh_strand(self.runtime.io()),
                                         rpc(self.api, std::move(method), std::move(params)), boost::asio::use_future);
        return fut.get();
    }
    Json ok(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r.has_value()) << method << ": "
                                   << (r ? "" : std::string(r.error().code_name()) + " " + r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        if (r) return "<ok " + r->dump() + ">";
        return std::string(r.error().code_name()) + ": " + r.error().message;
    }
};

}  // namespace tavrel::api::rpc_testing
