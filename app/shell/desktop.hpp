#pragma once
// The desktop program: one GTK window holding a WebKitGTK web view that shows the embedded front
// end, serves its commands (`rpc`, `quit`) and forwards application events to it as "tv:event".
// Closing the window, the Quit menu entry ("tv-quit", Ctrl+Q) and other exit requests are held
// while work runs (see shell/quit_guard.hpp) until the page confirms with `quit`.
#include <functional>
#include <memory>
#include <string>

#include "core/expected.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::app {

class RunningWork;

// Runs `body` as the body of an async function in the page's top frame (where the bridge lives);
// `done` gets the JSON text of its result, or the failure text. Main thread only.
using PageScript =
    std::function<void(std::string body, std::function<void(std::expected<std::string, std::string>)> done)>;

// Extra wiring for programs built on the shell (test probes, benchmarks); the desktop program uses
// none.
struct ShellHooks {
    // Called on the main thread once the application core exists, before the window opens.
    std::function<void(std::shared_ptr<api::Api>)> on_api_ready;
    // Where the quit guard reads running work and `quit` stops it; the application core's
    // registries when unset.
    std::function<std::shared_ptr<RunningWork>(std::shared_ptr<api::Api>)> running_work;
    // Called once on the main thread when the entry page has finished loading.
    std::function<void(PageScript)> on_page_loaded;
};

// Runs the program and returns its exit status. A second start hands over to the running copy
// (over the session bus) and returns 0; without a session bus every start runs on its own. The
// arguments are not passed on; "--automation" lets a WebDriver session drive the window.
int run_desktop(int argc, char** argv, ShellHooks hooks = {});

}  // namespace tavrel::app
