#include "app/shell/main_loop.hpp"

#include <glib.h>

namespace tavrel::app::shell {

// Sources of one priority run in the order they were added.
void post_to_main(MainLoopWork fn, void* data) { g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, nullptr); }

}  // namespace tavrel::app::shell
