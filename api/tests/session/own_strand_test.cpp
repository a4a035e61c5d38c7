// The strand a command's work runs on: the caller's own when the caller runs on a strand of any
// kind the program makes (an rpc call's, an agent tool call's chained one), a fresh one otherwise.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "api/session/own_strand.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

namespace asio = boost::asio;

TEST(OwnStrand, TheCallersStrandIsKeptAndAnythingElseGetsAFreshOne) {
    asio::io_context io;
    struct Case {
        const char* name;
        asio::any_io_executor executor;
        bool kept;
    };
    const std::vector<Case> cases{
        {"a plain strand", asio::make_strand(io.get_executor()), true},
        {"a chained strand", core::runtime::chained_strand(io), true},
        {"a strand over a type-erased executor", asio::make_strand(asio::any_io_executor(io.get_executor())), true},
        {"the context's own executor", io.get_executor(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = session::own_strand(c.executor);
        EXPECT_EQ(got == c.executor, c.kept);
        if (!c.kept) EXPECT_NE(session::own_strand(c.executor), got);  // each time a new one
    }
}

}  // namespace
}  // namespace tavrel::api
