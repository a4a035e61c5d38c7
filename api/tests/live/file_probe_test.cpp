// "fileStream.info" through the rpc entry on WAV files written by sox and ffmpeg, checked against
// what `soxi` reads from the same files, and on hand-made files for the orders and sizes the
// tools do not write.
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/tests/method_fixture.hpp"
#include "testsupport/child.hpp"

namespace tavrel::api::live {
namespace file_probe_test {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
    auto out = testsupport::run_shell(command).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}
std::string chunk(std::string_view id, const std::string& body) {
    std::string c = std::string(id) + le32(static_cast<std::uint32_t>(body.size())) + body;
    if (body.size() % 2) c.push_back('\0');
    return c;
}
// A 16-byte PCM "fmt " body: mono, 8 kHz, 16 bits.
std::string pcm_fmt() {
    return std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) + std::string("\x02\x00\x10\x00", 4);
}
std::string riff(const std::string& chunks) {
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

class FileProbe : public ::testing::Test, protected methods_testing::Fixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(testsupport::find_program("sox").empty()) << "sox is missing: apt-get install sox libsox-fmt-all";
        ASSERT_FALSE(testsupport::find_program("ffmpeg").empty()) << "ffmpeg is missing: apt-get install ffmpeg";
        files = dir / "files";
        fs::create_directories(files);
    }
    Json info(const fs::path& p) { return ok("fileStream.info", Json{{"path", p.string()}}); }
    fs::path files;
};

// Every encoding sox writes, the extensible header and ffmpeg's LIST chunk: the format, the
// rate, the channels and the sample count agree with soxi; the samples end the file.
TEST_F(FileProbe, AgreesWithSoxiOnToolWrittenFiles) {
    struct Case {
        const char* name;
        std::string command;  // writes the file named by {}
        const char* encoding;
    };
    const std::string synth = " synth 0.1 sine 440";
    const Case cases[] = {
        {"pcm.wav", "sox -n -r 8000 -c 1 -b 16 -e signed-integer {}" + synth, "pcm"},
        {"float.wav", "sox -n -r 8000 -c 2 -b 32 -e floating-point {}" + synth, "float"},
        {"alaw.wav", "sox -n -r 8000 -c 1 -b 8 -e a-law {}" + synth, "alaw"},
        {"mulaw.wav", "sox -n -r 8000 -c 1 -b 8 -e u-law {}" + synth, "mulaw"},
        {"extensible.wav", "sox -n -r 48000 -c 3 -b 24 -e signed-integer {}" + synth, "pcm"},
        {"list.wav", "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.1 -ar 8000 {}", "pcm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = files / c.name;
        auto command = c.command;
        command.replace(command.find("{}"), 2, path.string());
        ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
        const auto j = info(path);
        const auto size = fs::file_size(path);
        EXPECT_EQ(j["name"], c.name);
        EXPECT_EQ(j["size"], size);
        ASSERT_TRUE(j["wav"].is_object()) << j.dump();
        const auto& w = j["wav"];
        EXPECT_EQ(w["encoding"], c.encoding);
        const auto soxi = [&](const char* flag) { return run("soxi " + std::string(flag) + " " + path.string()); };
        EXPECT_EQ(std::to_string(w["channels"].get<int>()), soxi("-c"));
        EXPECT_EQ(std::to_string(w["sampleRate"].get<int>()), soxi("-r"));
        EXPECT_EQ(std::to_string(w["bitsPerSample"].get<int>()), soxi("-b"));
        const auto samples = w["dataSize"].get<std::uint64_t>() / w["blockAlign"].get<std::uint64_t>();
        EXPECT_EQ(std::to_string(samples), soxi("-s"));
        EXPECT_EQ(w["byteRate"].get<std::uint64_t>(),
                  w["sampleRate"].get<std::uint64_t>() * w["blockAlign"].get<std::uint64_t>());
        EXPECT_EQ(w["dataOffset"].get<std::uint64_t>() + w["dataSize"].get<std::uint64_t>(), size);
        // The samples start right after the "data" header.
        EXPECT_EQ(bytes_of(path).substr(w["dataOffset"].get<std::size_t>() - 8, 4), "data");
    }
}

// Writers that stream cannot go back to fill in sizes: ffmpeg into a pipe leaves 0xFFFFFFFF,
// others leave 0. Both mean "up to the end of the file"; a size past the end is cut there.
TEST_F(FileProbe, StreamingAndOversizedDataSizesReachTheEndOfTheFile) {
    const auto piped = files / "piped.wav";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.1 -ar 8000 -f wav - > " +
                           piped.string())
                              .c_str()),
              0);
    const auto bytes = bytes_of(piped);
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(bytes.substr(data + 4, 4), std::string(4, '\xFF')) << "ffmpeg wrote a size into a pipe";
    const std::uint64_t offset = data + 8;
    const std::uint64_t rest = bytes.size() - offset;
    EXPECT_EQ(info(piped)["wav"]["dataSize"], rest);
    EXPECT_EQ(info(piped)["wav"]["dataOffset"], offset);

    auto zero = bytes;
    zero.replace(data + 4, 4, le32(0));
    write(files / "zero.wav", zero);
    EXPECT_EQ(info(files / "zero.wav")["wav"]["dataSize"], rest);

    auto big = bytes;
    big.replace(data + 4, 4, le32(static_cast<std::uint32_t>(rest + 1000)));
    write(files / "big.wav", big);
    EXPECT_EQ(info(files / "big.wav")["wav"]["dataSize"], rest);

    auto small = bytes;
    small.replace(data + 4, 4, le32(100));
    write(files / "small.wav", small);
    EXPECT_EQ(info(files / "small.wav")["wav"]["dataSize"], 100);
}

// Hand-made headers: chunk order, padding, extensible sub-formats and files that are no WAVE.
TEST_F(FileProbe, ReadsChunkLayoutsAndAnswersNullForWhatItCannotRead) {
    const std::string samples(40, '\x11');
    std::string ext = std::string("\xFE\xFF\x02\x00", 4) + le32(44100) + le32(44100 * 8) +
                      std::string("\x08\x00\x20\x00\x16\x00\x20\x00", 8) + le32(3) + std::string("\x03\x00", 2) +
                      std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    ASSERT_EQ(ext.size(), 40u);
    std::string ext18 = ext.substr(0, 16) + std::string("\x00\x00", 2);
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;  // nullptr: "wav" is null
        std::uint64_t data_offset;
    };
    const Case cases[] = {
        // An odd junk chunk before "fmt " is skipped with its pad byte.
        {"odd.wav", riff(chunk("junk", "abc") + chunk("fmt ", pcm_fmt()) + chunk("data", samples)), "pcm",
         12 + 12 + 24 + 8},
        {"float-sub.wav", riff(chunk("fmt ", ext) + chunk("data", samples)), "float", 12 + 48 + 8},
        {"ext18.wav", riff(chunk("fmt ", ext18) + chunk("data", samples)), "format 65534", 12 + 26 + 8},
        // The sub-format's code is read from a body of 26 bytes on, not from one of 25.
        {"ext26.wav", riff(chunk("fmt ", ext.substr(0, 26)) + chunk("data", samples)), "float", 12 + 34 + 8},
        {"ext25.wav", riff(chunk("fmt ", ext.substr(0, 25)) + chunk("data", samples)), "format 65534", 12 + 34 + 8},
        {"tag85.wav", riff(chunk("fmt ", std::string("\x55\x00", 2) + pcm_fmt().substr(2)) + chunk("data", samples)),
         "format 85", 12 + 24 + 8},
        {"data-first.wav", riff(chunk("data", samples) + chunk("fmt ", pcm_fmt())), nullptr, 0},
        {"no-data.wav", riff(chunk("fmt ", pcm_fmt()) + chunk("junk", "xy")), nullptr, 0},
        {"short-fmt.wav", riff(chunk("fmt ", pcm_fmt().substr(0, 12)) + chunk("data", samples)), nullptr, 0},
        {"rifx.wav", "RIFX" + riff(chunk("fmt ", pcm_fmt()) + chunk("data", samples)).substr(4), nullptr, 0},
        {"rf64.wav", "RF64" + riff(chunk("fmt ", pcm_fmt()) + chunk("data", samples)).substr(4), nullptr, 0},
        {"tiny.wav", "RIFF", nullptr, 0},
        {"empty.wav", "", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(files / c.name, c.bytes);
        const auto j = info(files / c.name);
        EXPECT_EQ(j["name"], c.name);
        EXPECT_EQ(j["size"], c.bytes.size());
        if (!c.encoding) {
            EXPECT_TRUE(j["wav"].is_null()) << j.dump();
            continue;
        }
        ASSERT_TRUE(j["wav"].is_object()) << j.dump();
        EXPECT_EQ(j["wav"]["encoding"], c.encoding);
        EXPECT_EQ(j["wav"]["dataOffset"], c.data_offset);
        EXPECT_EQ(j["wav"]["dataSize"], samples.size());
    }
    // The keys in their order.
    const auto keys = [](const Json& o) {
        std::string k;
        for (const auto& [key, v] : o.items()) k += key + ",";
        return k;
    };
    const auto j = info(files / "odd.wav");
    EXPECT_EQ(keys(j), "name,size,wav,");
    EXPECT_EQ(keys(j["wav"]), "encoding,channels,sampleRate,bitsPerSample,blockAlign,byteRate,dataOffset,dataSize,");
}

TEST_F(FileProbe, PathsThatAreNoFileAnswerErrors) {
    EXPECT_EQ(error("fileStream.info", Json{{"path", files.string()}}),
              "invalidInput: '" + files.string() + "' is not a regular file");
    const auto missing = files / "missing.wav";
    EXPECT_EQ(error("fileStream.info", Json{{"path", missing.string()}}),
              "io: Could not open '" + missing.string() + "': No such file or directory");
    EXPECT_EQ(error("fileStream.info", Json::object()), "invalidInput: Invalid parameters: missing field `path`");
    EXPECT_EQ(error("fileStream.info", Json::array()),
              "invalidInput: Invalid parameters: invalid length 0, expected struct PathParam with 1 element");
    EXPECT_EQ(error("fileStream.nope"), "notFound: Unknown method 'fileStream.nope'");
    // A symbolic link is followed.
    write(files / "target.bin", "12345");
    fs::create_symlink(files / "target.bin", files / "link.bin");
    const auto j = info(files / "link.bin");
    EXPECT_EQ(j["name"], "link.bin");
    EXPECT_EQ(j["size"], 5);
}

}  // namespace file_probe_test
}  // namespace tavrel::api::live
