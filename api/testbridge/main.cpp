// tavrel-test-bridge: the real application core behind the front end's browser-mode bridge, for
// the front end's end-to-end tests. Prints one JSON line on stdout once it listens:
//   {"url": "<origin>/?token=<token>", "origin": ..., "port": ..., "dataDir": ...}
// and serves until SIGINT or SIGTERM (or, with --until-stdin-closes, until its standard input
// ends, so that a test runner that dies takes the bridge with it).
#include <fmt/core.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "academy/course_files.hpp"
#include "api/api.hpp"
#include "api/event_batcher.hpp"
#include "api/testbridge/event_hub.hpp"
#include "api/testbridge/server.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using namespace tavrel;

constexpr std::string_view kUsage =
    "usage: tavrel-test-bridge --root DIR [--port N] [--data-dir DIR] [--course DIR] [--until-stdin-closes]\n"
    "  --root DIR            the built front end (index.html at its top)\n"
    "  --port N              port on 127.0.0.1; 0 or absent picks a free one\n"
    "  --data-dir DIR        the application data folder; absent: a fresh temporary folder, removed at exit\n"
    "  --course DIR          the course read from the files of DIR in place of the shipped one\n"
    "  --until-stdin-closes  also stop when standard input ends\n";

struct Args {
    std::filesystem::path root, data_dir, course;
    unsigned short port = 0;
    bool until_stdin_closes = false;
};

std::optional<Args> parse_args(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--root" && has_value) {
            a.root = argv[++i];
        } else if (arg == "--data-dir" && has_value) {
            a.data_dir = argv[++i];
        } else if (arg == "--course" && has_value) {
            a.course = argv[++i];
        } else if (arg == "--port" && has_value) {
            const std::string_view v = argv[++i];
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), a.port);
            if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
        } else if (arg == "--until-stdin-closes") {
            a.until_stdin_closes = true;
        } else {
            return std::nullopt;
        }
    }
    if (a.root.empty()) return std::nullopt;
    return a;
}

class StopFlag {
public:
    void raise() {
        std::lock_guard lock(mu_);
        stopped_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopped_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// The files of a course folder as the academy reads them: "/"-separated paths relative to the
// folder, in ascending byte order, each with its text.
struct CourseFolder {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<academy::CourseFile> files;
};

std::expected<CourseFolder, std::string> read_course_folder(const std::filesystem::path& dir) {
    CourseFolder out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in && !in.eof()) return std::unexpected(fmt::format("cannot read {}", it->path().string()));
        out.texts.emplace_back(it->path().lexically_relative(dir).generic_string(), std::move(text));
    }
    if (ec) return std::unexpected(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
    std::sort(out.texts.begin(), out.texts.end());
    for (const auto& [path, text] : out.texts) out.files.push_back({path, text});
    return out;
}

std::optional<std::filesystem::path> fresh_data_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-bridge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

int main(int argc, char** argv) {
    auto args = parse_args(argc, argv);
    if (!args) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    bool remove_data_dir = false;
    if (args->data_dir.empty()) {
        auto made = fresh_data_dir();
        if (!made) {
            std::fputs("tavrel-test-bridge: cannot create a temporary data folder\n", stderr);
            return 1;
        }
        args->data_dir = *made;
        remove_data_dir = true;
    }
    std::error_code ec;
    std::filesystem::create_directories(args->data_dir, ec);
    std::optional<CourseFolder> course;
    if (!args->course.empty()) {
        auto read = read_course_folder(args->course);
        if (!read) {
            std::fprintf(stderr, "tavrel-test-bridge: %s\n", read.error().c_str());
            return 1;
        }
        course = std::move(*read);
    }

    int status = 0;
    {
        core::Runtime runtime(2, 2);
        auto hub = std::make_shared<api::testbridge::EventHub>();
        api::ApiOptions options;
        // A key file in the data folder: a test run never touches the user's secret storage.
        options.secrets_key = workspace::file_key_source(args->data_dir / "secrets.key");
        if (course) options.course_files = std::span<const academy::CourseFile>(course->files);
        auto app = api::Api::create(args->data_dir, api::EventBatcher::start(hub), std::move(options));
        auto server = api::testbridge::Server::start(runtime.io(), app, hub, {args->root, args->port});
        if (!server) {
            std::fprintf(stderr, "tavrel-test-bridge: %s\n", server.error().c_str());
            status = 1;
        } else {
            const auto& gate = (*server)->gate();
            tavrel::Json line = tavrel::Json::object();
            line["url"] = gate.entry_url();
            line["origin"] = gate.origin();
            line["port"] = (*server)->port();
            line["dataDir"] = args->data_dir.string();
            fmt::print("{}\n", line.dump());
            std::fflush(stdout);

            // Shared: the reader of standard input may outlive this block.
            auto stop = std::make_shared<StopFlag>();
            boost::asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
            signals.async_wait([stop](const boost::system::error_code& e, int) {
                if (!e) stop->raise();
            });
            if (args->until_stdin_closes) {
                std::thread([stop] {
                    for (std::string ignored; std::getline(std::cin, ignored);) {
                    }
                    stop->raise();
                }).detach();
            }
            stop->wait();
            signals.cancel();
            (*server)->stop();
        }
    }
    if (remove_data_dir) std::filesystem::remove_all(args->data_dir, ec);
    return status;
}
