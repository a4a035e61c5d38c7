#pragma once
// The file dialogs the page asks for, with everything about them that needs no window: the
// arguments of "plugin:dialog|open" and "plugin:dialog|save", what the native chooser is then told
// to show, and the answer.
//
//   open: {"options":{"title"?,"directory"?,"multiple"?,"filters"?:[{"name","extensions"}],"defaultPath"?}}
//   save: {"options":{"title"?,"filters"?,"defaultPath"?}}
//
// An extension is written without its dot ("json"); "*" stands for any file. The answer is the
// chosen path, or null when the user cancelled.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::app::bridge {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;

    static constexpr std::string_view record_name = "DialogFilter";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &DialogFilter::name),
                          rec::required("extensions", &DialogFilter::extensions)};
    }
};

struct OpenDialogOptions {
    std::optional<std::string> title;
    bool directory = false;
    bool multiple = false;
    std::vector<DialogFilter> filters;
    std::optional<std::string> default_path;

    static constexpr std::string_view record_name = "OpenDialogOptions";
    static constexpr auto fields() {
        using O = OpenDialogOptions;
        return std::tuple{rec::field("title", &O::title), rec::field("directory", &O::directory),
                          rec::field("multiple", &O::multiple), rec::field("filters", &O::filters),
                          rec::field("defaultPath", &O::default_path)};
    }
};

struct SaveDialogOptions {
    std::optional<std::string> title;
    std::vector<DialogFilter> filters;
    std::optional<std::string> default_path;

    static constexpr std::string_view record_name = "SaveDialogOptions";
    static constexpr auto fields() {
        using O = SaveDialogOptions;
        return std::tuple{rec::field("title", &O::title), rec::field("filters", &O::filters),
                          rec::field("defaultPath", &O::default_path)};
    }
};

enum class ChooserAction { open_file, select_folder, save };

// One filter of the chooser: its name and the glob patterns it matches.
struct ChooserFilter {
    std::string name;
    std::vector<std::string> patterns;
    bool operator==(const ChooserFilter&) const = default;
};

// What the native chooser shows.
struct ChooserRequest {
    ChooserAction action = ChooserAction::open_file;
    std::string title;
    std::string accept_label;
    std::vector<ChooserFilter> filters;  // in the order given; the first is chosen at start
    std::string folder;                  // where it opens; empty: the chooser's own choice
    std::string file_name;               // the name it suggests (save only)
};

// The arguments of the two commands; the error is the refusal text.
std::expected<ChooserRequest, std::string> open_dialog_request(const Json& args);
std::expected<ChooserRequest, std::string> save_dialog_request(const Json& args);

// The glob that matches names ending in "." and the extension, whatever the letters' case
// ("json" -> "*.[jJ][sS][oO][nN]"); "*" -> "*". None for an empty extension.
std::optional<std::string> extension_pattern(std::string_view extension);

// The answer envelope: the chosen path, or null when the chooser was cancelled.
Json dialog_answer(const std::optional<std::string>& chosen);

}  // namespace tavrel::app::bridge
