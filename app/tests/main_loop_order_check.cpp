// The main loop's hand-over: built with the window programs only (it needs GLib).
#include "app/shell/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::app::shell {
namespace {

struct Step {
    std::vector<std::string>* ran;
    std::string name;
};

gboolean run_step(gpointer data) {
    std::unique_ptr<Step> step(static_cast<Step*>(data));
    step->ran->push_back(step->name);
    return G_SOURCE_REMOVE;
}

TEST(MainLoop, WorkRunsInTheOrderItWasHandedOverWhicheverThreadHandedItOver) {
    GMainContext* main = g_main_context_default();
    // This thread plays the window's main thread: it owns the main loop while the test runs.
    ASSERT_TRUE(g_main_context_acquire(main));
    std::vector<std::string> ran;
    std::thread other([&ran] {
        for (const char* name : {"first", "second", "third"}) post_to_main(run_step, new Step{&ran, name});
    });
    other.join();
    post_to_main(run_step, new Step{&ran, "fourth, from the main thread"});
    EXPECT_TRUE(ran.empty()) << "nothing runs before the main loop takes it";
    while (ran.size() < 4) g_main_context_iteration(main, TRUE);
    g_main_context_release(main);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "fourth, from the main thread"}));
}

}  // namespace
}  // namespace tavrel::app::shell
