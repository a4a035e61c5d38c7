// The desktop program with one addition: once the application core exists it reports a console
// line as an application event every 100 ms, so the end-to-end test can watch events reach the
// page before any subsystem of the core produces events of its own.
#include <glib.h>

#include <memory>

#include "api/api.hpp"
#include "app/shell/desktop.hpp"

namespace {

struct Ticker {
    std::weak_ptr<tavrel::api::Api> api;
    int sent = 0;
};

gboolean tick(gpointer data) {
    auto* t = static_cast<Ticker*>(data);
    auto api = t->api.lock();
    if (!api) return G_SOURCE_REMOVE;
    tavrel::Json line = {{"level", "info"}, {"message", "probe " + std::to_string(++t->sent)}};
    api->events().emit({{"type", "console"}, {"event", {{"type", "line"}, {"line", line}}}});
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    tavrel::app::ShellHooks hooks;
    hooks.on_api_ready = [](std::shared_ptr<tavrel::api::Api> api) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, tick, new Ticker{api},
                           [](gpointer p) { delete static_cast<Ticker*>(p); });
    };
    return tavrel::app::run_desktop(argc, argv, std::move(hooks));
}
