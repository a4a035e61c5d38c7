#pragma once
// The script the shell injects at document start into the top frame of its own web view (never
// into frames). It defines `window.__TAVREL__`, the page's only road to the program:
//   invoke(cmd, args) -> Promise   resolves with the command's value, rejects with its error
//                                  (for `rpc`: the record {"code","message","networkKind"})
//   listen(name, fn) -> unlisten   fn({event: name, payload}) for each "tv:event"
// The per-launch token lives only in the script's closure; a call without it is refused.
#include <string>
#include <string_view>

namespace tavrel::app::shell {

// The name under which the page posts to the program.
inline constexpr std::string_view kMessageHandler = "tavrel";

// The script text for this launch's token (64 hex digits, spliced as such).
std::string bridge_script(std::string_view token);

// The body of the function the shell calls in the page for each event; its arguments are `name`
// (the event name) and `payload` (the event as JSON text).
inline constexpr std::string_view kDeliverFunction =
    "const b = window.__TAVREL__; return b && typeof b.deliver === 'function' ? b.deliver(name, payload) : false;";

}  // namespace tavrel::app::shell
