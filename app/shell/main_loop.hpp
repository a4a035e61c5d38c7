#pragma once
// Hands work to the window's main loop from any thread, in the order it is handed over: what one
// thread hands over runs after everything handed over before it, on the main thread as on any
// other. (GLib's own invoke runs the work at once when it is called on the main thread, ahead of
// what other threads have queued, which would let a later event overtake an earlier one.)

namespace tavrel::app::shell {

// `fn` (a GLib source function: answers whether to run again, here always "no") runs once on the
// default main context with `data`, after the work handed over before it.
using MainLoopWork = int (*)(void* data);
void post_to_main(MainLoopWork fn, void* data);

}  // namespace tavrel::app::shell
