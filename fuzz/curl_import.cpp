// Feeds arbitrary text to the curl command-line importer: the shell word splitter and the option
// table over it. Invariants: nothing crashes or throws; text the splitter takes, split again from
// its words joined by single spaces after quoting each, gives the same words.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/curl/import.hpp"
#include "formats/curl/shell_words.hpp"

using namespace tavrel::formats::curl;

namespace {

// One word quoted so a POSIX shell reads it back unchanged.
std::string single_quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (auto words = split_shell_words(input); words) {
        std::string again;
        for (const auto& w : words->words) {
            if (!again.empty()) again += ' ';
            again += single_quoted(w);
        }
        auto split = split_shell_words(again);
        if (!split || split->words != words->words) std::abort();
    }
    (void)curl_option_table(input);
    return 0;
}
