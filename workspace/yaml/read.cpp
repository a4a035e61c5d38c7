#include "workspace/yaml/read.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "workspace/yaml/limits.hpp"

namespace tavrel::workspace::yaml {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
ReadError file_error(const std::filesystem::path& path, std::string what) {
    return ReadError{path.string() + ": " + std::move(what)};
}
}  // namespace

ReadResult<std::string> read_file_text(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(file_error(path, "cannot read the file: " + ec.message()));
    if (!std::filesystem::is_regular_file(status)) return std::unexpected(file_error(path, "not a regular file"));
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::unexpected(file_error(path, std::string("cannot read the file: ") + std::strerror(errno)));
    // The cap holds for what is read, not for what the size said: the file may grow meanwhile.
    std::string text;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size <= limits::max_file_bytes) text.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    while (true) {
        const auto n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) break;
        if (text.size() + n > limits::max_file_bytes)
            return std::unexpected(file_error(
                path, "the file is larger than 50 MB (" + std::to_string(limits::max_file_bytes) + " bytes)"));
        text.append(buf, n);
    }
    if (std::ferror(f.get())) return std::unexpected(file_error(path, "cannot read the file: read error"));
    return text;
}

}  // namespace tavrel::workspace::yaml
