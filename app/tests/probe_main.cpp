// The desktop program with two additions for the end-to-end test:
// - once the application core exists it reports a console line as an application event every
//   100 ms, so the test can watch events reach the page before any subsystem of the core produces
//   events of its own;
// - "--simulate-servers=N" and "--simulate-load-run=MS" put simulated running work where the quit
//   guard and `quit` look for it: N running servers, and a load run that ends MS milliseconds
//   after it is asked to stop. What happens to that work goes to the log (target "probe").
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "app/shell/desktop.hpp"
#include "app/shell/quit_guard.hpp"
#include "core/log/log.hpp"

namespace {

struct Ticker {
    std::weak_ptr<tavrel::api::Api> api;
    int sent = 0;
};

gboolean tick(gpointer data) {
    auto* t = static_cast<Ticker*>(data);
    auto api = t->api.lock();
    if (!api) return G_SOURCE_REMOVE;
    namespace results = tavrel::api::results;
    results::ConsoleRecord line;
    line.id = static_cast<std::uint64_t>(++t->sent);
    line.item = results::ConsoleLog{results::LogLevel::info, "probe " + std::to_string(t->sent)};
    api->events().emit(tavrel::api::events::ConsoleChanged{tavrel::api::events::ConsoleLineAdded{std::move(line)}});
    return G_SOURCE_CONTINUE;
}

class SimulatedWork final : public tavrel::app::RunningWork {
public:
    SimulatedWork(std::size_t servers, std::optional<std::chrono::milliseconds> load_run)
        : servers_(servers), load_run_(load_run) {}

    std::size_t running_servers() const override {
        std::lock_guard lock(mu_);
        return servers_;
    }
    bool load_run_active() const override {
        std::lock_guard lock(mu_);
        if (!load_run_) return false;
        if (!stop_at_ || std::chrono::steady_clock::now() < *stop_at_ + *load_run_) return true;
        load_run_.reset();
        tavrel::log::info("probe", "load run ended");
        return false;
    }
    void stop_all_servers() override {
        std::lock_guard lock(mu_);
        tavrel::log::info("probe", "servers asked to stop: " + std::to_string(servers_));
        servers_ = 0;
    }
    void stop_load_run() override {
        std::lock_guard lock(mu_);
        if (!load_run_ || stop_at_) return;
        tavrel::log::info("probe", "load run asked to stop");
        stop_at_ = std::chrono::steady_clock::now();
    }

private:
    mutable std::mutex mu_;
    std::size_t servers_;
    mutable std::optional<std::chrono::milliseconds> load_run_;
    std::optional<std::chrono::steady_clock::time_point> stop_at_;
};

std::optional<long> option(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() > name.size() + 1 && arg.starts_with(name) && arg[name.size()] == '=')
            return std::strtol(argv[i] + name.size() + 1, nullptr, 10);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto servers = option(argc, argv, "--simulate-servers");
    const auto load_run = option(argc, argv, "--simulate-load-run");
    tavrel::app::ShellHooks hooks;
    hooks.on_api_ready = [](std::shared_ptr<tavrel::api::Api> api) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, tick, new Ticker{api},
                           [](gpointer p) { delete static_cast<Ticker*>(p); });
    };
    if (servers || load_run) {
        hooks.running_work = [servers, load_run](std::shared_ptr<tavrel::api::Api>) {
            std::optional<std::chrono::milliseconds> run;
            if (load_run) run = std::chrono::milliseconds(*load_run);
            return std::make_shared<SimulatedWork>(static_cast<std::size_t>(std::max(0L, servers.value_or(0))), run);
        };
    }
    return tavrel::app::run_desktop(argc, argv, std::move(hooks));
}
