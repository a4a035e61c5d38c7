#include "formats/filters/jq_helper.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <jq.h>
#include <jv.h>
}

namespace tavrel::formats::filters {

namespace {

// ---- the helper's side. Frames on its standard output: a tag byte, an 8-byte length, the
// bytes. 'V' a value's text, 'E' the message that ends the filter, 'D' the end of the outputs.

void put_frame(char tag, std::string_view bytes) {
    const std::uint64_t n = bytes.size();
    std::fputc(tag, stdout);
    std::fwrite(&n, sizeof n, 1, stdout);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::string jv_text(jv v, int flags) {  // consumes v
    jv s = jv_dump_string(v, flags);
    std::string out(jv_string_value(s), static_cast<std::size_t>(jv_string_length_bytes(jv_copy(s))));
    jv_free(s);
    return out;
}

struct HelperJob {
    std::string expression;
    std::string input;
};

void collect_error(void* data, jv msg) {
    auto* out = static_cast<std::vector<std::string>*>(data);
    if (jv_get_kind(msg) == JV_KIND_STRING) out->emplace_back(jv_string_value(msg));
    jv_free(msg);
}

// What libjq's parser expected, in the user's words, where the message shows it: its messages
// name the expected tokens but not the place, so only an error at the end of the program (where
// the place is "at the end") gets a detail.
std::string syntax_detail(const std::vector<std::string>& errors) {
    static constexpr std::pair<std::string_view, std::string_view> expected[] = {
        {"'}'", "expected }"},
        {"']'", "expected ]"},
        {"')'", "expected )"},
        {"';'", "expected ;"},
        {"':'", "expected :"},
        {"'$' or '[' or '{'", "expected pattern"},
        {"IDENT", "expected identifier"},
        {"'|'", "expected |"},
        {"QQSTRING_TEXT or QQSTRING_INTERP_START or QQSTRING_END", "expected a closing quote"},
    };
    for (const auto& e : errors) {
        constexpr std::string_view head = "jq: error: syntax error, unexpected $end, expecting ";
        if (!e.starts_with(head)) continue;
        std::string_view rest = std::string_view(e).substr(head.size());
        rest = rest.substr(0, rest.find(" (Unix shell quoting issues?)"));
        for (auto [token, phrase] : expected)
            if (rest == token) return fmt::format(": {} at the end", phrase);
        return {};
    }
    return {};
}

// "Not a valid jq expression", or the names the program uses without defining them.
std::string load_failure(const std::vector<std::string>& errors) {
    std::vector<std::string> unknown;
    for (const auto& e : errors) {
        constexpr std::string_view head = "jq: error: ", tail = " is not defined";
        const auto at = e.find(tail);
        if (!e.starts_with(head) || at == std::string::npos) continue;
        unknown.push_back(e.substr(head.size(), at - head.size()));
    }
    if (unknown.empty()) return std::string(jq_not_valid_message) + syntax_detail(errors);
    std::string out = "Unknown in jq: ";
    for (std::size_t i = 0; i < unknown.size(); ++i) out += (i ? ", " : "") + unknown[i];
    return out;
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Past white space and "#" comments from `i`.
std::size_t skip_blank(std::string_view p, std::size_t i) {
    while (i < p.size()) {
        const char c = p[i];
        if (c == '#') {
            while (i < p.size() && p[i] != '\n') ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else {
            break;
        }
    }
    return i;
}

}  // namespace

bool names_a_module(std::string_view program) {
    // Where the scan is: in code (with the depth of open parentheses, so that the ")" closing a
    // string interpolation is known) or in a string. The stack holds one entry per string
    // interpolation being read.
    std::vector<int> interpolations;
    int parens = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < program.size();) {
        const char c = program[i];
        if (in_string) {
            if (c == '\\' && i + 1 < program.size() && program[i + 1] == '(') {
                interpolations.push_back(parens);
                parens = 0;
                in_string = false;
                i += 2;
            } else if (c == '\\') {
                i += 2;
            } else {
                if (c == '"') in_string = false;
                ++i;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
        } else if (c == '#') {
            i = skip_blank(program, i);
        } else if (c == '(') {
            ++parens;
            ++i;
        } else if (c == ')') {
            if (parens == 0 && !interpolations.empty()) {
                parens = interpolations.back();
                interpolations.pop_back();
                in_string = true;
            } else if (parens > 0) {
                --parens;
            }
            ++i;
        } else if (ident_char(c)) {
            // A whole word; after "." it is a field, after "$" a variable, after "::" a name
            // inside a module, and a number's digits and letters are one word too.
            const std::size_t start = i;
            while (i < program.size() && (ident_char(program[i]) || program[i] == ':')) {
                if (program[i] == ':' && !(i + 1 < program.size() && program[i + 1] == ':')) break;
                i += program[i] == ':' ? 2 : 1;
            }
            const std::string_view word = program.substr(start, i - start);
            const bool bare = start == 0 || (program[start - 1] != '.' && program[start - 1] != '$');
            if (bare && (word == "import" || word == "include")) {
                // Only a directive puts a path (a string, perhaps after a format) right after
                // the word; as an object key it is followed by ":" or ends the entry.
                const std::size_t next = skip_blank(program, i);
                if (next < program.size() && (program[next] == '"' || program[next] == '@')) return true;
            }
        } else {
            ++i;
        }
    }
    return false;
}

namespace {

void* helper_work(void* arg) {
    const auto& job = *static_cast<const HelperJob*>(arg);
    jv input = jv_parse_sized(job.input.data(), static_cast<int>(job.input.size()));
    if (!jv_is_valid(input)) {
        jv msg = jv_invalid_get_msg(input);
        std::string why = jv_get_kind(msg) == JV_KIND_STRING ? jv_string_value(msg) : "not one JSON value";
        jv_free(msg);
        put_frame('E', fmt::format("The response isn't valid JSON ({}), so it can't be filtered", why));
        return nullptr;
    }
    jq_state* jq = jq_init();
    std::vector<std::string> errors;
    jq_set_error_cb(jq, collect_error, &errors);
    // No module is ever read: the library path is empty, and a program that names a module
    // (whose "search" would point anywhere) is refused before libjq sees it.
    jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array());
    if (names_a_module(job.expression) || !jq_compile(jq, job.expression.c_str())) {
        put_frame('E', load_failure(errors));
        jv_free(input);
        jq_teardown(&jq);
        return nullptr;
    }
    jq_start(jq, input, 0);
    while (true) {
        jv out = jq_next(jq);
        if (jv_is_valid(out)) {
            const jv_kind kind = jv_get_kind(out);
            const bool pretty = kind == JV_KIND_OBJECT || kind == JV_KIND_ARRAY;
            put_frame('V', jv_text(out, pretty ? JV_PRINT_INDENT_FLAGS(2) : 0));
            continue;
        }
        if (jv_invalid_has_msg(jv_copy(out))) {
            jv msg = jv_invalid_get_msg(out);
            std::string text = jv_get_kind(msg) == JV_KIND_STRING ? std::string(jv_string_value(msg))
                                                                  : jv_text(jv_copy(msg), 0) + " (not a string)";
            jv_free(msg);
            put_frame('E', "jq: " + text);
            jq_teardown(&jq);
            return nullptr;
        }
        jv_free(out);
        break;
    }
    put_frame('D', {});
    jq_teardown(&jq);
    return nullptr;
}

// ---- the application's side.

std::string helper_path() {
    // TAVREL_JQ_HELPER names another helper (the sanitizer runs take the plain build's: the
    // memory limit the helper sets leaves no room for a sanitizer's shadow memory); else the one
    // beside the running program (an installed layout), else where the build put it.
    if (const char* env = std::getenv("TAVREL_JQ_HELPER"); env && *env) return env;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "tavrel-jq";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
    return TAVREL_JQ_HELPER;
}

bool read_exact(int fd, void* into, std::size_t n) {
    auto* p = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::uint64_t jq_step_budget(std::size_t text_bytes) {
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t per_byte = text_bytes > top / jq_steps_per_byte ? top : text_bytes * jq_steps_per_byte;
    return per_byte > top - jq_base_steps ? top : per_byte + jq_base_steps;
}

std::expected<FilterOutcome, std::string> run_jq(std::string_view text, std::string_view expression) {
    // Module loading is off; the helper refuses such a program as well.
    if (names_a_module(expression)) return std::unexpected(std::string(jq_not_valid_message));
    const std::uint64_t budget = jq_step_budget(text.size());
    const std::uint64_t cpu_seconds =
        std::max<std::uint64_t>(1, (budget + jq_steps_per_second - 1) / jq_steps_per_second);
    // The stack, a fixed working allowance and room for the parsed response: past this the
    // program's own stack of frames is what grew.
    const std::uint64_t memory = jq_stack_bytes + (std::uint64_t{1} << 30) + 32 * std::uint64_t{text.size()};

    int in_pair[2], out_pipe[2], err_pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
        return std::unexpected(fmt::format("Could not start jq ({})", std::strerror(errno)));
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in_pair[0]);
        ::close(in_pair[1]);
        return std::unexpected(fmt::format("Could not start jq ({})", std::strerror(e)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    const std::string path = helper_path();
    const std::string program(expression);
    const std::string cpu = std::to_string(cpu_seconds), mem = std::to_string(memory);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(program.c_str()), const_cast<char*>(cpu.c_str()),
                    const_cast<char*>(mem.c_str()), nullptr};
    char* envp[] = {nullptr};  // `env` and `$ENV` see nothing of the application
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pair[1]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(in_pair[0]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(fmt::format("Could not start jq ({})", std::strerror(spawned)));
    }

    std::thread writer([fd = in_pair[0], text] {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the helper ended early; its own answer says why
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
    });

    // The helper's own complaints (libjq prints when memory runs out), read aside so that a
    // full pipe never stalls it.
    std::string errors;
    std::thread error_reader([fd = err_pipe[0], &errors] { errors = read_all(fd); });

    FilterOutcome out;
    std::vector<std::string> held;
    std::size_t held_bytes = 0;
    std::uint64_t taken = 0;
    std::optional<std::string> message;
    bool done = false, killed = false;
    while (true) {
        char tag = 0;
        std::uint64_t n = 0;
        if (!read_exact(out_pipe[0], &tag, 1) || !read_exact(out_pipe[0], &n, sizeof n)) break;
        std::string bytes(n, '\0');
        if (n > 0 && !read_exact(out_pipe[0], bytes.data(), n)) break;
        if (tag == 'D') {
            done = true;
            break;
        }
        if (tag == 'E') {
            message = std::move(bytes);
            break;
        }
        ++taken;
        if (held.size() >= max_filter_values || held_bytes > max_jq_output_bytes) {
            out.cut = true;
            ::kill(pid, SIGKILL);
            killed = true;
            done = true;
            break;
        }
        held_bytes += bytes.size();
        held.push_back(std::move(bytes));
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    writer.join();
    error_reader.join();
    ::close(err_pipe[0]);
    ::close(in_pair[0]);

    if (message) return std::unexpected(std::move(*message));
    if (!done) {
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (errors.find("cannot allocate memory") != std::string::npos)
            return std::unexpected(std::string(jq_recursion_message));
        if (sig == SIGVTALRM || sig == SIGXCPU || (sig == SIGKILL && !killed)) return std::unexpected(std::string(jq_steps_message));
        return std::unexpected(std::string(jq_crash_message));
    }
    out.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(taken, max_filter_values));
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i) out.text += '\n';
        out.text += held[i];
    }
    return out;
}

int jq_helper_main(int argc, char** argv) {
    if (argc != 4) return 2;
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // The step budget is the program's own (user) CPU time. Time the kernel spends on the
    // helper's behalf, faulting in pages on a machine short of memory, must not turn a recursion
    // that meets the memory limit into one that "took too many steps"; the total CPU limit is
    // only a backstop, well past the budget.
    const long cpu = static_cast<long>(std::strtoull(argv[2], nullptr, 10));
    itimerval budget{};
    budget.it_value.tv_sec = cpu;
    ::setitimer(ITIMER_VIRTUAL, &budget, nullptr);
    const auto backstop = static_cast<rlim_t>(4 * cpu + 10);
    rlimit cpu_limit{backstop, backstop + 1};
    ::setrlimit(RLIMIT_CPU, &cpu_limit);
    const rlim_t mem = std::strtoull(argv[3], nullptr, 10);
    rlimit mem_limit{mem, mem};
    ::setrlimit(RLIMIT_AS, &mem_limit);

    HelperJob job{argv[1], {}};
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) job.input.append(buf, n);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, jq_stack_bytes);
    pthread_t thread;
    if (pthread_create(&thread, &attr, helper_work, &job) != 0) return 3;
    pthread_join(thread, nullptr);
    std::fflush(stdout);
    return 0;
}

}  // namespace tavrel::formats::filters
