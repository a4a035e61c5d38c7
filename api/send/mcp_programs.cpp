#include "api/send/mcp_programs.hpp"

#include <signal.h>
#include <stdlib.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/process/process.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/mcp/transport.hpp"

namespace tavrel::api::send {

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

core::Task<std::optional<std::string>> probe_this_shell() {
    co_return co_await probe_login_path(login_shell(::getenv("SHELL")), login_path_wait);
}

LoginPathCache& process_login_path() {
    static LoginPathCache cache;
    return cache;
}

}  // namespace

workspace::McpOptions program_options(const workspace::McpOptions& saved, const workspace::render::McpCall* rendered) {
    workspace::McpOptions out = saved;
    if (!rendered) return out;
    out.env.clear();
    for (const auto& h : rendered->env) out.env.push_back(workspace::KeyValue{h.name, h.value});
    // A variable can move the program elsewhere: the fingerprint then holds the folder it starts in.
    if (saved.cwd.find("{{") != std::string::npos) out.cwd = rendered->cwd.string();
    return out;
}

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
    std::shared_ptr<workspace::TrustedPrograms> store, std::string workspace_key) {
    return program_gate(TrustedPolicy{std::move(store), std::move(workspace_key)});
}

core::Task<std::optional<std::string>> probe_login_path(std::string shell, std::chrono::milliseconds wait) {
    core::process::SpawnRequest request;
    request.argv = {shell, "-ilc", "printf '\\n__TAVREL_PATH__%s\\n' \"$PATH\""};
    request.in = core::process::Stdio::null;
    request.err = core::process::Stdio::null;
    // One bound for the whole run: the start, the start-up files, the command and its output.
    const auto deadline = std::chrono::steady_clock::now() + wait;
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
    const auto left = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(),
                                                                    std::chrono::steady_clock::duration::zero());
    if (!co_await s.process->wait_for(left)) {
        s.process->signal_group(SIGKILL);
        co_await s.process->wait();
    }
    co_return marked_path(std::get<0>(outcome));
}

// Ends the run of a probe however its caller leaves: dropped before `finished`, the next caller
// waiting runs it again.
struct LoginPathCache::Running {
    LoginPathCache* cache;
    bool finished = false;
    ~Running() {
        if (!finished) cache->finish(false, std::nullopt);
    }
};

void LoginPathCache::finish(bool keep, std::optional<std::string> value) {
    std::vector<core::runtime::Sender<bool>> wake;
    {
        std::lock_guard lock(mutex_);
        if (keep) {
            value_ = std::move(value);
            done_ = true;
        }
        running_ = false;
        wake = std::move(waiters_);
    }
    for (auto& w : wake) (void)w.send(keep);
}

core::Task<std::optional<std::string>> LoginPathCache::get(Probe probe) {
    for (;;) {
        std::optional<core::runtime::Receiver<bool>> wait;
        {
            std::lock_guard lock(mutex_);
            if (done_) co_return value_;
            if (running_) {
                auto ch = core::runtime::make_channel<bool>();
                waiters_.push_back(std::move(ch.sender));
                wait.emplace(std::move(ch.receiver));
            } else {
                running_ = true;
            }
        }
        if (wait) {
            // Nothing heard: this caller's own wait was cancelled.
            if (!co_await wait->receive()) co_return std::nullopt;
            continue;
        }
        Running running{this};
        auto found = co_await probe();
        // A probe cut short by its caller's cancellation says nothing about the shell.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return std::nullopt;
        running.finished = true;
        finish(true, found);
        co_return found;
    }
}

std::string login_shell(const char* shell_variable) {
    // Set but empty is still the user's word: that shell does not start, and no PATH is added.
    if (!shell_variable || !text::is_valid_utf8(shell_variable)) return "/bin/sh";
    return shell_variable;
}

core::Task<McpTarget> launch_stdio_mcp(const workspace::render::RenderedRequest* request, bool probe_path,
                                       LoginPathCache* cache, LoginPathCache::Probe probe) {
    McpTarget target;
    target.command = std::string(text::trim(request->url));
    target.headers = request->headers;
    if (request->mcp) {
        for (const auto& h : request->mcp->env) target.environment.emplace_back(h.name, h.value);
        target.folder = request->mcp->cwd.string();
        target.transport = request->mcp->transport;
    }
    if (!probe_path || !starts_program(target.transport, target.command)) co_return target;
    for (const auto& pair : target.environment)
        if (text::iequals(pair.first, "PATH")) co_return target;
    if (auto path = co_await cache->get(std::move(probe))) target.environment.emplace_back("PATH", std::move(*path));
    co_return target;
}

core::Task<McpTarget> launch_stdio_mcp(const workspace::render::RenderedRequest* request, bool probe_path) {
    co_return co_await launch_stdio_mcp(request, probe_path, &process_login_path(), probe_this_shell);
}

engine::mcp::McpConnectRequest connect_request(McpTarget target) {
    engine::mcp::McpConnectRequest out;
    out.target = std::move(target.command);
    out.transport = target.transport;
    out.headers = std::move(target.headers);
    out.env = std::move(target.environment);
    if (!target.folder.empty()) out.cwd = std::move(target.folder);
    return out;
}

}  // namespace tavrel::api::send
