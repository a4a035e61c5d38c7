#include "api/mcp/programs.hpp"

#include <signal.h>
#include <stdlib.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>

#include "core/process/process.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/mcp/transport.hpp"

namespace tavrel::api::mcp {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

core::Task<std::string> read_everything(core::process::PipeReader* out) {
    std::string all;
    char buffer[4096];
    for (;;) {
        auto n = co_await out->read_some(buffer);
        if (!n || *n == 0) co_return all;
        all.append(buffer, *n);
    }
}

std::optional<std::string> marked_path(std::string_view output) {
    const auto text = text::lossy_utf8(output);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        if (line.starts_with(login_path_marker)) {
            const auto rest = text::trim(line.substr(login_path_marker.size()));
            if (rest.empty()) return std::nullopt;
            return std::string(rest);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The process-wide answer of the login shell.
struct PathCache {
    std::mutex mutex;
    bool done = false;
    bool running = false;
    std::optional<std::string> value;
    std::vector<core::runtime::Sender<bool>> waiters;
};

PathCache& path_cache() {
    static PathCache cache;
    return cache;
}

core::Task<std::optional<std::string>> login_path() {
    auto& c = path_cache();
    std::optional<core::runtime::Receiver<bool>> wait;
    {
        std::lock_guard lock(c.mutex);
        if (c.done) co_return c.value;
        if (c.running) {
            auto ch = core::runtime::make_channel<bool>();
            c.waiters.push_back(std::move(ch.sender));
            wait.emplace(std::move(ch.receiver));
        } else {
            c.running = true;
        }
    }
    if (wait) {
        co_await wait->receive();
        std::lock_guard lock(c.mutex);
        co_return c.value;
    }
    const char* shell = ::getenv("SHELL");
    std::string chosen = shell && *shell && text::is_valid_utf8(shell) ? shell : "/bin/sh";
    auto found = co_await probe_login_path(std::move(chosen), login_path_wait);
    std::vector<core::runtime::Sender<bool>> wake;
    {
        std::lock_guard lock(c.mutex);
        c.value = found;
        c.done = true;
        c.running = false;
        wake = std::move(c.waiters);
    }
    co_return found;
}

}  // namespace

bool starts_program(workspace::McpTransport transport, std::string_view url) {
    using T = workspace::McpTransport;
    if (transport == T::streamable_http || transport == T::sse) return false;
    if (transport == T::auto_ && (url.starts_with("http://") || url.starts_with("https://"))) return false;
    return true;
}

std::optional<ApiError> check_program_allowed(const ProgramPolicy& policy, std::string_view url,
                                              const workspace::McpOptions& options) {
    if (!starts_program(options.transport, url)) return std::nullopt;
    const std::string command(text::trim(url));
    auto refuse = [](std::string message) { return ApiError::make(ErrorCode::untrusted_program, std::move(message)); };
    if (const auto* t = std::get_if<TrustedPolicy>(&policy)) {
        if (t->store && t->store->is_trusted(t->workspace_key, workspace::program_fingerprint(url, options)))
            return std::nullopt;
        return refuse(fmt::format(
            "This request starts a program on your computer: {}. Connect from its tab once to allow it.", command));
    }
    if (const auto* a = std::get_if<ApprovedPolicy>(&policy)) {
        if (a->fingerprint && *a->fingerprint == workspace::program_fingerprint(url, options)) return std::nullopt;
        return refuse(
            fmt::format("This request starts a program the user wasn't asked about ({}). Send the request "
                        "itself so the user is asked; scripts and variables can't change the program after "
                        "that.",
                        command));
    }
    if (std::holds_alternative<AllowAllPolicy>(policy)) return std::nullopt;
    return refuse(fmt::format(
        "This request starts a program ({}); tavrel run starts programs only with --allow-programs", command));
}

std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> program_gate(
    ProgramPolicy policy) {
    return [policy = std::move(policy)](std::string_view url, const workspace::McpOptions& options) {
        return check_program_allowed(policy, url, options);
    };
}

std::function<std::optional<ApiError>(std::string_view, const workspace::McpOptions&)> trusted_program_gate(
    const std::filesystem::path& data_dir, std::string workspace_key) {
    return program_gate(TrustedPolicy{&trusted_programs(data_dir), std::move(workspace_key)});
}

workspace::TrustedPrograms& trusted_programs(const std::filesystem::path& data_dir) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::unique_ptr<workspace::TrustedPrograms>> stores;
    std::lock_guard lock(mutex);
    auto& slot = stores[data_dir];
    if (!slot) slot = std::make_unique<workspace::TrustedPrograms>(data_dir / workspace::trusted_programs_file);
    return *slot;
}

core::Task<std::optional<std::string>> probe_login_path(std::string shell, std::chrono::milliseconds wait) {
    core::process::SpawnRequest request;
    request.argv = {shell, "-ilc", "printf '\\n__TAVREL_PATH__%s\\n' \"$PATH\""};
    request.in = core::process::Stdio::null;
    request.err = core::process::Stdio::null;
    auto started = core::process::spawn(request);
    if (!started) co_return std::nullopt;
    auto& s = *started;
    auto outcome = co_await (read_everything(s.out.get()) || engine::mcp::sleep_for(wait));
    if (outcome.index() != 0) {
        // Still running (or its output still open) when the time passed: end the whole group.
        s.process->signal_group(SIGKILL);
        co_await s.process->wait();
        co_return std::nullopt;
    }
    if (!co_await s.process->wait_for(wait)) {
        s.process->signal_group(SIGKILL);
        co_await s.process->wait();
    }
    co_return marked_path(std::get<0>(outcome));
}

core::Task<std::vector<std::pair<std::string, std::string>>> with_login_path(
    std::vector<std::pair<std::string, std::string>> env) {
    for (const auto& [name, value] : env)
        if (text::iequals(name, "PATH")) co_return env;
    if (auto path = co_await login_path()) env.emplace_back("PATH", std::move(*path));
    co_return env;
}

}  // namespace tavrel::api::mcp
