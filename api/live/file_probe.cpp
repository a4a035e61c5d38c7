#include "api/live/file_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/text/utf8.hpp"

namespace tavrel::api::live {

namespace {

constexpr std::uint32_t kStreamingSize = 0xFFFFFFFFu;  // written by recorders that never came back
constexpr std::uint16_t kExtensible = 0xFFFE;
constexpr std::size_t kMaxFmtBytes = 64;

std::uint16_t wav_le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t wav_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads exactly `n` bytes at `pos`; false on a short file or a read error.
bool read_exact_at(int fd, std::uint64_t pos, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const auto r = ::pread(fd, out + done, n - done, static_cast<off_t>(pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

struct ProbeFd {
    int fd = -1;
    ~ProbeFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string wav_encoding_name(std::uint16_t code) {
    switch (code) {
        case 1: return "pcm";
        case 3: return "float";
        case 6: return "alaw";
        case 7: return "mulaw";
        default: return "format " + std::to_string(code);
    }
}

std::optional<WavInfo> read_wav_info(int fd, std::uint64_t file_size) {
    std::array<unsigned char, 12> head{};
    if (!read_exact_at(fd, 0, head.data(), head.size())) return std::nullopt;
    if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;

    std::optional<WavInfo> format;
    std::uint64_t pos = 12;
    for (;;) {
        std::array<unsigned char, 8> chunk{};
        if (!read_exact_at(fd, pos, chunk.data(), chunk.size())) return std::nullopt;
        pos += 8;
        const std::uint32_t size = wav_le32(chunk.data() + 4);
        const std::string_view id(reinterpret_cast<const char*>(chunk.data()), 4);
        if (id == "fmt " && size >= 16) {
            std::array<unsigned char, kMaxFmtBytes> fmt{};
            if (!read_exact_at(fd, pos, fmt.data(), std::min<std::size_t>(size, kMaxFmtBytes))) return std::nullopt;
            std::uint16_t code = wav_le16(fmt.data());
            // WAVE_FORMAT_EXTENSIBLE: the real code is the start of the sub-format GUID.
            if (code == kExtensible && size >= 26) code = wav_le16(fmt.data() + 24);
            WavInfo w;
            w.encoding = wav_encoding_name(code);
            w.channels = wav_le16(fmt.data() + 2);
            w.sample_rate = wav_le32(fmt.data() + 4);
            w.byte_rate = wav_le32(fmt.data() + 8);
            w.block_align = wav_le16(fmt.data() + 12);
            w.bits_per_sample = wav_le16(fmt.data() + 14);
            format = std::move(w);
        } else if (id == "data") {
            if (!format) return std::nullopt;
            const std::uint64_t remaining = file_size > pos ? file_size - pos : 0;
            format->data_offset = pos;
            format->data_size =
                (size == 0 || size == kStreamingSize) ? remaining : std::min<std::uint64_t>(size, remaining);
            return format;
        }
        const std::uint64_t next = pos + size + (size % 2);  // odd chunks carry one pad byte
        if (next >= file_size) return std::nullopt;
        pos = next;
    }
}

std::expected<FileFacts, ApiError> read_file_facts(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return std::unexpected(
            ApiError::make(ErrorCode::io, "Could not open '" + path.string() + "': " + std::strerror(err)));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ApiError::invalid_input("'" + path.string() + "' is not a regular file"));
    FileFacts facts;
    facts.name = core::text::lossy_utf8(path.filename().string());
    facts.size = static_cast<std::uint64_t>(st.st_size);
    ProbeFd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd >= 0) facts.wav = read_wav_info(f.fd, facts.size);
    return facts;
}

}  // namespace tavrel::api::live
