#include "core/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace tavrel::core::process {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// An fd that becomes a stream descriptor on the executor of its first user.
struct LazyDescriptor {
    int fd = -1;
    std::optional<asio::posix::stream_descriptor> sd;

    ~LazyDescriptor() { close(); }
    Task<asio::posix::stream_descriptor*> bind() {
        if (!sd && fd >= 0) {
            sd.emplace(co_await asio::this_coro::executor, fd);
            fd = -1;
        }
        co_return sd ? &*sd : nullptr;
    }
    void close() {
        if (sd) {
            boost::system::error_code ignored;
            sd->close(ignored);
            sd.reset();
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct FdPair {
    int read = -1;
    int write = -1;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ExitStatus status_of(int raw) {
    if (WIFSIGNALED(raw)) return {ExitStatus::Kind::signalled, WTERMSIG(raw), {}};
    return {ExitStatus::Kind::exited, WEXITSTATUS(raw), {}};
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : added) {
        const auto prefix = name + "=";
        std::erase_if(env, [&](const std::string& s) { return s.starts_with(prefix); });
        env.push_back(prefix + value);
    }
    return env;
}

std::string path_of(const std::vector<std::string>& env) {
    for (const auto& s : env)
        if (s.starts_with("PATH=")) return s.substr(5);
    return "/usr/local/bin:/usr/bin:/bin";
}

struct Actions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    Actions() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~Actions() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

// --- pipes -----------------------------------------------------------------------------------

struct PipeReader::Impl {
    LazyDescriptor d;
};

PipeReader::PipeReader(int fd) : impl_(std::make_unique<Impl>()) { impl_->d.fd = fd; }
PipeReader::~PipeReader() = default;

Task<std::expected<std::size_t, std::string>> PipeReader::read_some(std::span<char> buffer) {
    auto* sd = co_await impl_->d.bind();
    if (!sd) co_return std::size_t{0};
    auto [ec, n] =
        co_await sd->async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(ec.message());
    co_return n;
}

struct PipeWriter::Impl {
    LazyDescriptor d;
};

PipeWriter::PipeWriter(int fd) : impl_(std::make_unique<Impl>()) { impl_->d.fd = fd; }
PipeWriter::~PipeWriter() = default;

Task<std::expected<void, std::string>> PipeWriter::write_all(std::string_view bytes) {
    auto* sd = co_await impl_->d.bind();
    if (!sd) co_return std::unexpected(std::string("the pipe is closed"));
    // asio::async_write retries interrupted and partial writes until everything is written.
    auto [ec, n] =
        co_await asio::async_write(*sd, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

void PipeWriter::close() { impl_->d.close(); }

// --- the process -----------------------------------------------------------------------------

struct Process::Impl {
    int pid = -1;
    LazyDescriptor pidfd;
    std::optional<ExitStatus> status;
};

Process::Process(int pid, int pidfd) : impl_(std::make_unique<Impl>()) {
    impl_->pid = pid;
    impl_->pidfd.fd = pidfd;
}

Process::~Process() {
    if (!impl_->status && impl_->pid > 0) {
        ::kill(-impl_->pid, SIGKILL);
        while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

int Process::pid() const { return impl_->pid; }

void Process::signal_group(int sig) const {
    if (!impl_->status && impl_->pid > 0) ::kill(-impl_->pid, sig);
}

std::optional<ExitStatus> Process::try_wait() {
    if (impl_->status) return impl_->status;
    int raw = 0;
    const int r = ::waitpid(impl_->pid, &raw, WNOHANG);
    if (r == impl_->pid) {
        impl_->status = status_of(raw);
    } else if (r < 0 && errno != EINTR) {
        impl_->status = ExitStatus{ExitStatus::Kind::failed, 0, std::strerror(errno)};
    }
    return impl_->status;
}

Task<ExitStatus> Process::wait() {
    for (;;) {
        if (auto s = try_wait()) co_return *s;
        auto* sd = co_await impl_->pidfd.bind();
        if (!sd) {  // no pidfd: poll the child
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        auto [ec] =
            co_await sd->async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) {
            // Cancelled by the caller (wait_for's timer): give up this wait.
            co_return ExitStatus{ExitStatus::Kind::failed, 0, "cancelled"};
        }
        if (ec) {
            impl_->status = ExitStatus{ExitStatus::Kind::failed, 0, ec.message()};
            co_return *impl_->status;
        }
    }
}

Task<std::optional<ExitStatus>> Process::wait_for(std::chrono::steady_clock::duration limit) {
    if (auto s = try_wait()) co_return s;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (wait() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 0 && impl_->status) co_return impl_->status;
    co_return try_wait();
}

// --- spawning --------------------------------------------------------------------------------

std::optional<std::string> find_on_path(std::string_view word, std::string_view path) {
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find(':', start);
        auto dir = std::string(path.substr(start, end == std::string_view::npos ? path.npos : end - start));
        if (dir.empty()) dir = ".";
        auto candidate = dir + "/" + std::string(word);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

std::expected<Spawned, SpawnError> spawn(const SpawnRequest& request) {
    using Kind = SpawnError::Kind;
    if (request.argv.empty() || request.argv[0].empty())
        return std::unexpected(SpawnError{Kind::not_found, "no program"});
    const auto env = child_environment(request.env);
    std::string program = request.argv[0];
    if (program.find('/') == std::string::npos) {
        auto found = find_on_path(program, path_of(env));
        if (!found) return std::unexpected(SpawnError{Kind::not_found, std::strerror(ENOENT)});
        program = std::move(*found);
    }

    FdPair pipes[3];
    const Stdio modes[3] = {request.in, request.out, request.err};
    // A program that writes to a child through a pipe must live on when the child is gone: the
    // write fails with EPIPE instead of the signal ending this process. Children start with every
    // signal at its default again (below).
    if (request.in == Stdio::pipe) {
        static std::once_flag ignore_broken_pipes;
        std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });
    }
    auto close_all = [&] {
        for (auto& p : pipes) {
            close_fd(p.read);
            close_fd(p.write);
        }
    };
    for (int i = 0; i < 3; ++i) {
        if (modes[i] != Stdio::pipe) continue;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            const int e = errno;
            close_all();
            return std::unexpected(SpawnError{Kind::other, std::strerror(e)});
        }
        pipes[i] = {fds[0], fds[1]};
    }

    Actions a;
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stdio::pipe) {
            ::posix_spawn_file_actions_adddup2(&a.actions, i == 0 ? pipes[i].read : pipes[i].write, i);
        } else {
            ::posix_spawn_file_actions_addopen(&a.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // Nothing else of ours reaches the child: descriptors opened without close-on-exec (Asio's
    // sockets, pipes of other children) would keep a port bound or another child's input open for
    // as long as this child lives.
    if (const int e = ::posix_spawn_file_actions_addclosefrom_np(&a.actions, 3); e != 0) {
        close_all();
        return std::unexpected(SpawnError{Kind::other, std::strerror(e)});
    }
    if (request.cwd) ::posix_spawn_file_actions_addchdir_np(&a.actions, request.cwd->c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    ::posix_spawnattr_setsigmask(&a.attr, &none);
    ::posix_spawnattr_setsigdefault(&a.attr, &defaults);
    ::posix_spawnattr_setpgroup(&a.attr, 0);
    ::posix_spawnattr_setflags(&a.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const auto& s : request.argv) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& s : env) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &a.actions, &a.attr, argv.data(), envp.data());
    // The child's ends are the child's now.
    close_fd(pipes[0].read);
    close_fd(pipes[1].write);
    close_fd(pipes[2].write);
    if (rc != 0) {
        close_all();
        const Kind kind = rc == ENOENT                    ? Kind::not_found
                          : (rc == EACCES || rc == EPERM) ? Kind::permission
                                                          : Kind::other;
        return std::unexpected(SpawnError{kind, std::strerror(rc)});
    }
    Spawned s;
    s.process = std::make_unique<Process>(pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pipes[0].write >= 0) s.in = std::make_unique<PipeWriter>(pipes[0].write);
    if (pipes[1].read >= 0) s.out = std::make_unique<PipeReader>(pipes[1].read);
    if (pipes[2].read >= 0) s.err = std::make_unique<PipeReader>(pipes[2].read);
    return s;
}

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is taken, which is `fd` once those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;
        (void)::dup2(opened, fd);
        (void)::close(opened);
    }
}

}  // namespace tavrel::core::process
