// The libraries that only a few commands need are loaded when first used, not mapped by the
// dynamic loader before `main`: every start-up would pay for them. Those whose symbols the loader
// would resolve at every start-up are linked from their archives instead.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/run_binary.hpp"

namespace {

using tavrel::testing::contains;
using tavrel::testing::run_command;

TEST(StartupLibraries, LibrariesLoadedWhenFirstUsedOrLinkedInAreNotMappedAtStart) {
    // The loader lists what it maps for the program and stops before running it.
    const auto o = run_command("LD_TRACE_LOADED_OBJECTS=1 " + std::string(TAVREL_BINARY), true);
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(contains(o.out, "libc.so")) << o.out;
    for (const char* lib : {// the secret store and the trash, with the GLib stack under them
                            "libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so", "libgcrypt.so",
                            // HTTP/3: QUIC, its crypto helper, GnuTLS and the libraries under it
                            "libngtcp2.so", "libngtcp2_crypto_gnutls.so", "libnghttp3.so", "libgnutls.so",
                            "libnettle.so", "libhogweed.so", "libgmp.so", "libp11-kit.so", "libtasn1.so",
                            // jq, which runs in its helper program
                            "libjq.so", "libonig.so",
                            // linked from their archives or built in: no symbols to resolve at start
                            "libprotobuf.so", "libprotoc.so", "libspdlog.so", "libcrypto.so", "libssl.so"})
        EXPECT_FALSE(contains(o.out, lib)) << lib << " is mapped at start-up:\n" << o.out;
}

}  // namespace
