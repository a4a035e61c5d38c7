// Feeds arbitrary bytes to the readers of the workspace's own files: a request file, a folder's
// "_folder.yaml", the root "tavrel.yaml" and an environment file, each read as the store reads it
// (a blank text as "{}"). Invariants: nothing crashes, overflows the stack or grows without bound
// (the YAML layer caps nesting and alias expansion); a file that reads writes back as a text that
// reads as the same record and writes the same text again; the request's history text of a read
// request reads back as the same request.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace/files/item_file.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"

using namespace tavrel;
using namespace tavrel::workspace;

namespace {

// The root file leaves out an inherit auth like none, which is what it reads back as.
template <class T>
void as_written(T&) {}
void as_written(WorkspaceMeta& m) {
    if (std::holds_alternative<InheritAuth>(m.auth)) m.auth = NoAuth{};
}

template <class T>
const T* check_round_trip(std::string_view text, T& rec) {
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

std::string mark(std::string_view s) { return "<" + std::string(s) + ">"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Request request;
    if (check_round_trip(text, request)) {
        const auto stored = files::write_request_text(request, mark);
        auto back = files::read_request_text(stored, [](std::string_view s) -> std::optional<std::string> {
            if (s.size() < 2 || s.front() != '<' || s.back() != '>') return std::nullopt;
            return std::string(s.substr(1, s.size() - 2));
        });
        if (!back || !(*back == request)) std::abort();
    }
    FolderMeta folder;
    (void)check_round_trip(text, folder);
    WorkspaceMeta root;
    (void)check_round_trip(text, root);
    Environment env;
    (void)check_round_trip(text, env);
    return 0;
}
