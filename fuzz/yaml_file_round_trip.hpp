// The round trip shared by the targets over the workspace's own files (fuzz_yaml_request_file,
// fuzz_yaml_folder_file, fuzz_yaml_root_file, fuzz_yaml_environment_file): a file is read as the
// store reads it (a blank text as "{}"); one that reads writes back as a text that reads as the
// same record and writes the same text again, or the process aborts.
#pragma once

#include <cstdlib>
#include <string_view>
#include <variant>

#include "workspace/files/item_file.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::fuzz {

// The root file leaves out an inherit auth like none, which is what it reads back as.
template <class T>
void as_written(T&) {}
inline void as_written(workspace::WorkspaceMeta& m) {
    if (std::holds_alternative<workspace::InheritAuth>(m.auth)) m.auth = workspace::NoAuth{};
}

template <class T>
const T* check_file_round_trip(std::string_view text, T& rec) {
    namespace files = workspace::files;
    auto read = files::read_yaml_text<T>(text, "fuzz.yaml");
    if (!read) return nullptr;
    rec = std::move(*read);
    as_written(rec);
    auto written = files::yaml_file_text(rec);
    if (!written) std::abort();  // every record read from a file has a written form
    auto again = files::read_yaml_text<T>(*written, "fuzz.yaml");
    if (!again || !(*again == rec)) std::abort();
    auto rewritten = files::yaml_file_text(*again);
    if (!rewritten || *rewritten != *written) std::abort();
    return &rec;
}

}  // namespace tavrel::fuzz
