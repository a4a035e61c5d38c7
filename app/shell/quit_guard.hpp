#pragma once
// Ending the program while work runs. A window close or an exit request is held while servers or
// a load run are running, and the page is asked (event "quitRequested") to confirm with the user;
// the page then calls `quit`, which marks the program as quitting, stops the work, waits a bounded
// time for the load run to end and exits. Nothing here needs a window: the shell calls these from
// its GTK handlers, and tests call them directly.
#include <chrono>
#include <cstddef>
#include <memory>

#include "api/events.hpp"
#include "api/events/event.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::app {

// What the guard reads and `quit` stops: the application core's servers and load run in the
// program (`api_work`); simulated work in the test probe. Reads may come from any thread.
class RunningWork {
public:
    virtual ~RunningWork() = default;
    virtual std::size_t running_servers() const = 0;
    virtual bool load_run_active() const = 0;
    virtual void stop_all_servers() = 0;  // does not wait for them to wind down
    virtual void stop_load_run() = 0;     // a signal; the run ends on its own time
};

std::shared_ptr<RunningWork> api_work(std::shared_ptr<api::Api> api);

// {"type":"quitRequested","running":<servers>,"loadTest":<load run active>}
api::events::ApiEvent quit_requested_event(std::size_t running, bool load_test);

// Decides one window close or exit request; true means hold it. It goes ahead once `quitting` is
// set (by `quit`) or while there is no application core yet (`work` null). Otherwise it is held
// while a server runs or a load run is active, and the quit request event, with both values read
// again, goes out through `events` so the page can ask the user.
bool must_hold_quit(bool quitting, const RunningWork* work, api::EventSink* events);

struct QuitWait {
    // The longest `quit` waits for the load run after signalling it, and how often it looks.
    std::chrono::milliseconds deadline{7000};
    std::chrono::milliseconds poll{50};
};

// `quit`'s stop: asks every server to stop, signals the load run, then polls on a timer (no
// thread is blocked) until the load run has ended or the deadline has passed. True when it ended
// in time; either way the caller goes on to exit.
core::Task<bool> stop_work_and_wait(std::shared_ptr<RunningWork> work, QuitWait wait = {});

}  // namespace tavrel::app
