#include "mcp/link_file.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/data_dir.hpp"
#include "core/json/json.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::mcp {
namespace {

std::string sys_error(int err) { return std::generic_category().message(err); }

std::array<unsigned char, 16> random_uuid_bytes() {
    std::array<unsigned char, 16> b{};
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        // The system's source failed; the kernel's is the last resort before giving up.
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
        if (!urandom) std::abort();
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return b;
}

std::string hex(const unsigned char* p, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

}  // namespace

std::string random_uuid_simple() {
    const auto b = random_uuid_bytes();
    return hex(b.data(), b.size());
}

std::string random_uuid_hyphenated() {
    const auto s = random_uuid_simple();
    return s.substr(0, 8) + "-" + s.substr(8, 4) + "-" + s.substr(12, 4) + "-" + s.substr(16, 4) + "-" + s.substr(20);
}

std::string make_link_token() { return random_uuid_simple() + random_uuid_simple(); }

std::string agent_file_json(const AgentFile& file) {
    Json j = Json::object();
    j["port"] = file.port;
    j["token"] = file.token;
    j["pid"] = file.pid;
    return j.dump();
}

std::expected<AgentFile, std::string> parse_agent_file(std::string_view text) {
    auto parsed = json::parse_json(text);
    if (!parsed) return std::unexpected(parsed.error().message);
    const Json& j = *parsed;
    const Json *port = nullptr, *token = nullptr, *pid = nullptr;
    if (j.is_object()) {
        for (const auto& [key, slot] : {std::pair{"port", &port}, std::pair{"token", &token}, std::pair{"pid", &pid}}) {
            auto it = j.find(key);
            if (it == j.end()) return std::unexpected(fmt::format("missing field `{}`", key));
            *slot = &*it;
        }
    } else if (j.is_array() && j.size() == 3) {
        port = &j[0];
        token = &j[1];
        pid = &j[2];
    } else {
        return std::unexpected("expected an object with port, token and pid");
    }
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 0xFFFF)
        return std::unexpected("invalid value for `port`");
    if (!token->is_string()) return std::unexpected("invalid value for `token`");
    if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected("invalid value for `pid`");
    return AgentFile{static_cast<std::uint16_t>(port->get<std::uint64_t>()), token->get<std::string>(),
                     static_cast<std::uint32_t>(pid->get<std::uint64_t>())};
}

std::expected<void, std::string> write_agent_file(const AgentFile& file, const std::filesystem::path& data_dir) {
    if (auto made = core::prepare_data_dir(data_dir); !made) return std::unexpected(made.error());
    const auto final_path = data_dir / link_file_name;
    const auto temp_path = data_dir / fmt::format(".{}.{}", link_file_name, ::getpid());
    ::unlink(temp_path.c_str());
    const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", temp_path.string(), sys_error(errno)));
    const std::string text = agent_file_json(file);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(fmt::format("{}: {}", temp_path.string(), sys_error(err)));
        }
        done += static_cast<std::size_t>(n);
    }
    int rc;
    do rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(fmt::format("{}: {}", temp_path.string(), sys_error(err)));
    }
    ::close(fd);
    if (::rename(temp_path.c_str(), final_path.c_str()) != 0)
        return std::unexpected(fmt::format("{}: {}", final_path.string(), sys_error(errno)));
    return {};
}

std::expected<AgentFile, std::string> read_agent_file(const std::filesystem::path& data_dir) {
    const auto path = data_dir / link_file_name;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("{}: {}", path.string(), sys_error(errno ? errno : ENOENT)));
    std::ostringstream body;
    body << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("{}: read error", path.string()));
    auto file = parse_agent_file(body.str());
    if (!file) return std::unexpected(fmt::format("{}: {}", path.string(), file.error()));
    return file;
}

std::expected<void, std::string> remove_agent_file_if_ours(const AgentFile& own,
                                                           const std::filesystem::path& data_dir) {
    auto on_disk = read_agent_file(data_dir);
    if (!on_disk) return std::unexpected(on_disk.error());
    if (!(*on_disk == own)) return {};
    const auto path = data_dir / link_file_name;
    if (::unlink(path.c_str()) != 0) return std::unexpected(fmt::format("{}: {}", path.string(), sys_error(errno)));
    return {};
}

}  // namespace tavrel::mcp
