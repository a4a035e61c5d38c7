#include "formats/filters/jq_helper.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::formats::filters {

namespace {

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

// A token of libjq's grammar in the user's words, or empty when it has none.
std::string token_words(std::string_view t) {
    if (t.size() == 3 && t.front() == '\'' && t.back() == '\'') return std::string(t.substr(1, 1));
    if (t == "IDENT") return "identifier";
    if (t == "$end") return "nothing";
    if (t == "QQSTRING_START") return "string";
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return std::string(t);  // a keyword: then, end, as, ...
    return {};
}

}  // namespace

// What libjq expected, from its list of expected tokens ("'}'", "'$' or '[' or '{'", ...).
std::optional<JqExpected> jq_expected_words(std::string_view list) {
    static constexpr std::pair<std::string_view, std::string_view> lists[] = {
        {"'$' or '[' or '{'", "pattern"},
        {"'$'", "variable"},
        {"',' or ']'", "comma or right bracket"},
        {"',' or '}'", "comma or right brace"},
        {"';' or ')'", "semicolon or right parenthesis"},
        {"FORMAT or QQSTRING_START", "string"},
        {"\"elif\" or \"else\"", "else or end"},
        {"elif or else", "else or end"},
    };
    if (list == "IDENT or __loc__") return JqExpected{true, "identifier"};  // the name after "$"
    for (auto [tokens, words] : lists)
        if (list == tokens) return JqExpected{false, std::string(words)};
    if (list.find(" or ") != std::string_view::npos) return std::nullopt;
    if (auto words = token_words(list); !words.empty()) return JqExpected{false, words};
    return std::nullopt;
}

std::string describe_error_position(std::string_view rest) {
    std::size_t end = 0;
    for (int n = 0; n < 20 && end < rest.size(); ++n)
        end += std::max<std::size_t>(1, text::utf8_sequence_length(rest, end));
    const std::string_view head = rest.substr(0, std::min(end, rest.size()));
    if (text::is_blank(head)) return "at the end";
    return fmt::format("near \"{}\"", head);
}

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
    // The helper refuses a program that names a module, after it has read the response: a
    // response that is not JSON is what a call hears about first, whatever the program.
    const std::uint64_t budget = jq_step_budget(text.size());
    const std::uint64_t cpu_seconds =
        jq_cpu_backstop_factor * std::max<std::uint64_t>(1, (budget + jq_steps_per_second - 1) / jq_steps_per_second);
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
    // Nothing else of ours reaches the helper (sockets opened without close-on-exec among them).
    const int closing = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string path = helper_path();
    const std::string program(expression);
    const std::string cpu = std::to_string(cpu_seconds), mem = std::to_string(memory), steps = std::to_string(budget);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(program.c_str()), const_cast<char*>(cpu.c_str()),
                    const_cast<char*>(mem.c_str()),  const_cast<char*>(steps.c_str()),   nullptr};
    char* envp[] = {nullptr};  // `env` and `$ENV` see nothing of the application
    pid_t pid = 0;
    const int spawned = closing != 0 ? closing : ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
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
        const bool counted_out = WIFEXITED(status) && WEXITSTATUS(status) == jq_steps_exit_code;
        if (counted_out || sig == SIGVTALRM || sig == SIGXCPU || (sig == SIGKILL && !killed))
            return std::unexpected(std::string(jq_steps_message));
        return std::unexpected(std::string(jq_crash_message));
    }
    out.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(taken, max_filter_values));
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i) out.text += '\n';
        out.text += held[i];
    }
    return out;
}

}  // namespace tavrel::formats::filters
