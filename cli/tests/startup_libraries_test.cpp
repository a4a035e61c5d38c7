// The libraries that only a few commands need are loaded when first used, not mapped by the
// dynamic loader before `main`: every start-up would pay for them.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/run_binary.hpp"

namespace {

using tavrel::testing::contains;
using tavrel::testing::run_command;

TEST(StartupLibraries, TheSecretStoreAndTheTrashLibrariesAreNotMappedAtStart) {
    // The loader lists what it maps for the program and stops before running it.
    const auto o = run_command("LD_TRACE_LOADED_OBJECTS=1 " + std::string(TAVREL_BINARY), true);
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_TRUE(contains(o.out, "libc.so")) << o.out;
    for (const char* lib : {"libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so", "libgcrypt.so"})
        EXPECT_FALSE(contains(o.out, lib)) << lib << " is mapped at start-up:\n" << o.out;
}

}  // namespace
