#pragma once
// The facts "fileStream.info" answers about a file the user picked: its name, its size and, for a
// RIFF/WAVE file, the audio format and where the samples lie (so the front end can skip the header
// and offer chunk sizes of whole sample frames). Reading only; blocking file reads, so callers run
// it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/error.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::live {

struct WavInfo {
    std::string encoding;  // "pcm", "float", "alaw", "mulaw" or "format <code>"
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint16_t block_align = 0;
    std::uint32_t byte_rate = 0;
    std::uint64_t data_offset = 0;  // file position of the first sample byte
    std::uint64_t data_size = 0;    // sample bytes, never beyond the end of the file

    static constexpr std::string_view record_name = "WavInfo";
    static constexpr auto fields() {
        using W = WavInfo;
        return std::tuple{rec::field("encoding", &W::encoding),      rec::field("channels", &W::channels),
                          rec::field("sampleRate", &W::sample_rate), rec::field("bitsPerSample", &W::bits_per_sample),
                          rec::field("blockAlign", &W::block_align), rec::field("byteRate", &W::byte_rate),
                          rec::field("dataOffset", &W::data_offset), rec::field("dataSize", &W::data_size)};
    }
    bool operator==(const WavInfo&) const = default;
};

struct FileFacts {
    std::string name;  // the last path component, invalid UTF-8 replaced; empty when there is none
    std::uint64_t size = 0;
    std::optional<WavInfo> wav;  // null unless a readable RIFF/WAVE file

    static constexpr std::string_view record_name = "StreamFileInfo";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &FileFacts::name), rec::field("size", &FileFacts::size),
                          rec::field("wav", &FileFacts::wav)};
    }
    bool operator==(const FileFacts&) const = default;
};

// "fileStream.start": the bytes the stream will send in one pass.
struct FileStreamStartResult {
    std::uint64_t total = 0;

    static constexpr std::string_view record_name = "FileStreamStartResult";
    static constexpr auto fields() { return std::tuple{rec::field("total", &FileStreamStartResult::total)}; }
    bool operator==(const FileStreamStartResult&) const = default;
};

// The encoding name of a WAVE format code.
std::string wav_encoding_name(std::uint16_t format_code);

// Walks the RIFF chunks of the open file `fd` of `file_size` bytes. Anything unreadable or out of
// order (no "fmt " before "data", no "data", RIFX, RF64, a short file) gives none, never an error.
std::optional<WavInfo> read_wav_info(int fd, std::uint64_t file_size);

// The path is used as given, symbolic links followed. Errors: "io" "Could not open '<path>': ..."
// when its metadata cannot be read, "invalidInput" "'<path>' is not a regular file".
std::expected<FileFacts, ApiError> read_file_facts(const std::filesystem::path& path);

}  // namespace tavrel::api::live
