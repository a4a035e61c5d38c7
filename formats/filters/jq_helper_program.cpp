// The jq helper program's side of jq_helper.hpp: libjq itself, linked into the helper alone (the
// application only starts the helper and reads its frames).
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "formats/filters/jq_helper.hpp"

extern "C" {
#include <jq.h>
#include <jv.h>
}

extern "C" {
std::uint64_t tavrel_jq_step_budget = 0;
std::uint64_t tavrel_jq_steps = 0;
bool tavrel_jq_counting = false;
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

// The response as the helper reads it: one block grown with realloc, which moves a large block's
// pages instead of copying its bytes, and ended with a NUL, as libjq quotes it as a C string in
// the message of a response that does not read.
struct InputBytes {
    char* data = nullptr;
    std::size_t size = 0;
    InputBytes() = default;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes() { std::free(data); }
};

// All of standard input; a read error ends it as the end of the input does.
void read_input(InputBytes& in) {
    constexpr std::size_t first_block = std::size_t{1} << 20, least_room = 65536;
    std::size_t capacity = 0;
    for (;;) {
        if (capacity - in.size < least_room + 1) {
            capacity = std::max(capacity * 2, first_block);
            auto* grown = static_cast<char*>(std::realloc(in.data, capacity));
            if (grown == nullptr) std::abort();  // as an exhausted string would end the helper
            in.data = grown;
        }
        const ssize_t n = ::read(STDIN_FILENO, in.data + in.size, capacity - in.size - 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        in.size += static_cast<std::size_t>(n);
    }
    if (in.data == nullptr) {
        in.data = static_cast<char*>(std::malloc(1));
        if (in.data == nullptr) std::abort();
    }
    in.data[in.size] = '\0';
}

struct HelperJob {
    std::string expression;
    InputBytes input;
};

void collect_error(void* data, jv msg) {
    auto* out = static_cast<std::vector<std::string>*>(data);
    if (jv_get_kind(msg) == JV_KIND_STRING) out->emplace_back(jv_string_value(msg));
    jv_free(msg);
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// ---- what a syntax error says. libjq's parser names the token it met and, when there are few,
// the tokens it expected; its message ends with the program's line and as many spaces as the
// offending token's column. Those give the place, and the program around it the rest.

struct Located {
    std::size_t at = 0;  // byte offset into the program
    bool known = false;
};

// The place a libjq message points at: "... line N:\n<line N><spaces up to the column>".
Located located_in(std::string_view message, std::string_view program) {
    const std::size_t nl = message.rfind('\n');
    if (nl == std::string_view::npos) return {};
    const std::size_t line_at = message.rfind(", line ", nl);
    if (line_at == std::string_view::npos) return {};
    std::size_t line = std::strtoull(std::string(message.substr(line_at + 7, nl - line_at - 7)).c_str(), nullptr, 10);
    if (line == 0) return {};
    std::size_t begin = 0;
    for (; line > 1; --line) {
        begin = program.find('\n', begin);
        if (begin == std::string_view::npos) return {};
        ++begin;
    }
    std::size_t stop = program.find('\n', begin);
    if (stop == std::string_view::npos) stop = program.size();
    const std::size_t shown = message.size() - nl - 1, length = stop - begin;
    if (shown < length) return {};
    return {std::min(program.size(), begin + (shown - length)), true};
}

// What is open at `at`, innermost last: '(' (with whether a name stands before it, a call), '[',
// '{' and '"' (a string; a string interpolation is a '(' inside it).
struct Open {
    char c;
    bool call = false;
};

std::vector<Open> open_at(std::string_view p, std::size_t at) {
    std::vector<Open> open;
    for (std::size_t i = 0; i < at && i < p.size();) {
        const char c = p[i];
        if (!open.empty() && open.back().c == '"') {
            if (c == '\\' && i + 1 < p.size() && p[i + 1] == '(') {
                open.push_back({'('});
                i += 2;
            } else if (c == '\\') {
                i += 2;
            } else {
                if (c == '"') open.pop_back();
                ++i;
            }
            continue;
        }
        if (c == '#') {
            while (i < p.size() && p[i] != '\n') ++i;
        } else if (c == '"' || c == '[' || c == '{') {
            open.push_back({c});
            ++i;
        } else if (c == '(') {
            const bool call = i > 0 && ident_char(p[i - 1]);
            open.push_back({c, call});
            ++i;
        } else if ((c == ')' || c == ']' || c == '}') && !open.empty() && open.back().c != '"') {
            open.pop_back();
            ++i;
        } else {
            ++i;
        }
    }
    return open;
}

struct Detail {
    bool lexical = false;
    std::string description;
    std::size_t at = 0;
};

// What libjq expected, from its list of expected tokens, in the user's words.
std::optional<Detail> expected_from(std::string_view list) {
    auto words = jq_expected_words(list);
    if (!words) return std::nullopt;
    return Detail{words->lexical, std::move(words->description)};
}

bool keyword_before(std::string_view p, std::size_t end) {
    std::size_t b = end;
    while (b > 0 && ident_char(p[b - 1])) --b;
    if (b > 0 && (p[b - 1] == '.' || p[b - 1] == '$')) return false;
    const std::string_view word = p.substr(b, end - b);
    for (std::string_view k : {"and", "or", "then", "else", "elif", "if", "try", "reduce", "foreach", "not"})
        if (word == k) return true;
    return false;
}

// Without libjq's list: a term after an operator or keyword; after a whole term, what closes the
// innermost open bracket, or nothing at the top.
Detail guessed_at(std::string_view p, std::size_t at) {
    std::size_t b = std::min(at, p.size());
    while (b > 0 && (p[b - 1] == ' ' || p[b - 1] == '\t' || p[b - 1] == '\n' || p[b - 1] == '\r')) --b;
    const auto open = open_at(p, at);
    const char inner = open.empty() ? 0 : open.back().c;
    const char before = b > 0 ? p[b - 1] : 0;
    if ((before == '{' || before == ',') && inner == '{') return {false, "key", at};
    if (before == 0 || std::string_view("|,+-*/%=<>!(;:[{").find(before) != std::string_view::npos ||
        keyword_before(p, b))
        return {false, "term", at};
    if (inner == '[') return {false, "comma or right bracket", at};
    if (inner == '{') return {false, "comma or right brace", at};
    if (inner == '(') return {false, open.back().call ? "semicolon or right parenthesis" : ")", at};
    return {false, "nothing", at};
}

// The first bad escape of the string text from `at`: the place just after its backslash, or for a
// \u escape the first character that is not one of its four hexadecimal digits.
Detail bad_escape(std::string_view p, std::size_t at) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t i = at; i + 1 < p.size() && p[i] != '"'; ++i) {
        if (p[i] != '\\') continue;
        const char e = p[i + 1];
        if (e == 'u') {
            std::size_t k = i + 2;
            while (k < p.size() && k < i + 6 && hex(p[k])) ++k;
            if (k < i + 6) return {true, "4-digit hexadecimal UTF-8 code point", k};
        } else if (std::string_view("\"\\/bfnrt(").find(e) == std::string_view::npos) {
            return {true, "string escape sequence", i + 1};
        }
        ++i;
    }
    return {true, "string escape sequence", at};
}

std::optional<Detail> first_syntax_error(const std::vector<std::string>& errors, std::string_view program) {
    const bool open_if = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
        return e.find("Possibly unterminated 'if' statement") != std::string::npos;
    });
    for (const std::string_view e : errors) {
        constexpr std::string_view head = "jq: error: syntax error, unexpected ", quoting = " (Unix shell quoting";
        if (e.starts_with(head)) {
            std::string_view rest = e.substr(head.size());
            rest = rest.substr(0, rest.find(quoting));
            std::string_view unexpected = rest, list;
            if (const auto comma = rest.find(", expecting "); comma != std::string_view::npos) {
                unexpected = rest.substr(0, comma);
                list = rest.substr(comma + 12);
            }
            const bool at_end = unexpected == "$end";
            const Located where = located_in(e, program);
            const std::size_t at = at_end || !where.known ? program.size() : where.at;
            if (at_end) {
                static constexpr std::pair<char, std::string_view> closing[] = {{'"', "closing quote"},
                                                                                {'(', "closing parenthesis"},
                                                                                {'[', "closing bracket"},
                                                                                {'{', "closing brace"}};
                if (const auto open = open_at(program, at); !open.empty())
                    for (auto [c, words] : closing)
                        if (open.back().c == c) return Detail{true, std::string(words), at};
                if (open_if) return Detail{false, "else or end", at};
            }
            if (unexpected == "INVALID_CHARACTER" && at < program.size() &&
                std::string_view(")]}").find(program[at]) == std::string_view::npos)
                return Detail{true, "token", at};
            if (auto d = expected_from(list)) {
                d->at = at;
                return d;
            }
            return guessed_at(program, at);
        }
        if (e.starts_with("jq: error: ") && e.find(" escape at line ") != std::string_view::npos &&
            e.find(" (while parsing '") != std::string_view::npos) {
            const Located where = located_in(e, program);
            return bad_escape(program, where.known ? where.at : 0);
        }
    }
    return std::nullopt;
}

std::string syntax_detail(const std::vector<std::string>& errors, std::string_view program) {
    const auto d = first_syntax_error(errors, program);
    if (!d) return {};
    return fmt::format(": expected {}{} {}", d->lexical ? "a " : "", d->description,
                       describe_error_position(program.substr(std::min(d->at, program.size()))));
}

// "Not a valid jq expression", or the names the program uses without defining them.
std::string load_failure(const std::vector<std::string>& errors, std::string_view program) {
    std::vector<std::string> unknown;
    for (const auto& e : errors) {
        constexpr std::string_view head = "jq: error: ", tail = " is not defined";
        const auto at = e.find(tail);
        if (!e.starts_with(head) || at == std::string::npos) continue;
        std::string name = e.substr(head.size(), at - head.size());
        // libjq keeps a label as the variable "*label-" + its name: the user wrote $name.
        constexpr std::string_view label = "$*label-";
        if (name.starts_with(label)) name = "$" + name.substr(label.size());
        unknown.push_back(std::move(name));
    }
    if (unknown.empty()) return std::string(jq_not_valid_message) + syntax_detail(errors, program);
    std::string out = "Unknown in jq: ";
    for (std::size_t i = 0; i < unknown.size(); ++i) out += (i ? ", " : "") + unknown[i];
    return out;
}

void* helper_work(void* arg) {
    const auto& job = *static_cast<const HelperJob*>(arg);
    jv input = jv_parse_sized(job.input.data, static_cast<int>(job.input.size));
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
        put_frame('E', load_failure(errors, job.expression));
        jv_free(input);
        jq_teardown(&jq);
        return nullptr;
    }
    tavrel_jq_steps = 0;
    tavrel_jq_counting = true;
    // The helper keeps its own reference to the response to the end (the memory limit has room
    // for it), so libjq never frees the parsed response value by value once the program is done
    // with it; a program that changes the response changes a copy, as it does of any shared value.
    jq_start(jq, jv_copy(input), 0);
    while (true) {
        jv out = jq_next(jq);
        if (jv_is_valid(out)) {
            const jv_kind kind = jv_get_kind(out);
            const bool pretty = kind == JV_KIND_OBJECT || kind == JV_KIND_ARRAY;
            put_frame('V', jv_text(out, pretty ? JV_PRINT_INDENT_FLAGS(2) : 0));
            continue;
        }
        // The program has ended: what follows (its message, the teardown) is not its steps.
        tavrel_jq_counting = false;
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
    // The helper ends once this returns: the end of the process gives back libjq's state and all
    // it still holds at once, where a teardown would walk and free it value by value.
    return nullptr;
}

}  // namespace

int jq_helper_main(int argc, char** argv) {
    if (argc != 5) return 2;
    tavrel_jq_step_budget = std::strtoull(argv[4], nullptr, 10);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // Past the counted steps, the program's own (user) CPU time stops what runs without being
    // counted. Time the kernel spends on the helper's behalf, faulting in pages on a machine short
    // of memory, must not turn a recursion that meets the memory limit into one that "took too
    // many steps"; the total CPU limit is only a backstop, well past the budget.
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

    // One heap for the filter's thread too: the main heap grows in large steps, where a thread's
    // own arena grows a few pages at a time, each a system call.
    ::mallopt(M_ARENA_MAX, 1);

    HelperJob job{argv[1], {}};
    read_input(job.input);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, jq_stack_bytes);
    pthread_t thread;
    if (const int e = pthread_create(&thread, &attr, helper_work, &job); e != 0) {
        pthread_attr_destroy(&attr);
        put_frame('E', fmt::format("Could not start jq ({})", std::strerror(e)));
        std::fflush(stdout);
        return 3;
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "jq");
    pthread_join(thread, nullptr);
    std::fflush(stdout);
    return 0;
}

}  // namespace tavrel::formats::filters
