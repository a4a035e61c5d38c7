#pragma once
// The desktop program: one GTK window holding a WebKitGTK web view that shows the embedded front
// end, serves its commands (`rpc`, `quit`) and forwards application events to it as "tv:event".
#include <functional>
#include <memory>

namespace tavrel::api {
class Api;
}

namespace tavrel::app {

// Extra wiring for programs built on the shell (test probes); the desktop program uses none.
struct ShellHooks {
    // Called on the main thread once the application core exists, before the window opens.
    std::function<void(std::shared_ptr<api::Api>)> on_api_ready;
};

// Runs the program and returns its exit status. A second start hands over to the running copy
// (over the session bus) and returns 0; without a session bus every start runs on its own. The
// arguments are not passed on; "--automation" lets a WebDriver session drive the window.
int run_desktop(int argc, char** argv, ShellHooks hooks = {});

}  // namespace tavrel::app
