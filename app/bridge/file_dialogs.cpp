#include "app/bridge/file_dialogs.hpp"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/bridge/commands.hpp"

namespace tavrel::app::bridge {

namespace {

// The options record of a command, read from its "options" key.
template <class Options>
std::expected<Options, std::string> read_options(const Json& args, std::string_view command) {
    const auto it = args.find("options");
    if (it == args.end()) return std::unexpected("command " + std::string(command) + " missing required key options");
    auto options = rec::from_value<Options>(*it);
    if (!options)
        return std::unexpected("invalid args `options` for command " + std::string(command) + ": " +
                               options.error().message);
    return std::move(*options);
}

std::expected<std::vector<ChooserFilter>, std::string> chooser_filters(const std::vector<DialogFilter>& given,
                                                                       std::string_view command) {
    std::vector<ChooserFilter> out;
    out.reserve(given.size());
    for (const auto& filter : given) {
        ChooserFilter f{filter.name, {}};
        for (const auto& extension : filter.extensions) {
            auto pattern = extension_pattern(extension);
            if (!pattern)
                return std::unexpected("invalid args `options` for command " + std::string(command) +
                                       ": the filter \"" + filter.name + "\" has an empty extension");
            f.patterns.push_back(std::move(*pattern));
        }
        // A filter that matches nothing would hide every file.
        if (!f.patterns.empty()) out.push_back(std::move(f));
    }
    return out;
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::optional<std::string> extension_pattern(std::string_view extension) {
    if (extension.empty()) return std::nullopt;
    if (extension == "*") return std::string("*");
    std::string out = "*.";
    for (const char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Taken as the character itself, not as a wildcard.
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::expected<ChooserRequest, std::string> open_dialog_request(const Json& args) {
    constexpr std::string_view command = "open";
    auto options = read_options<OpenDialogOptions>(args, command);
    if (!options) return std::unexpected(options.error());
    // The page asks for one path at a time; a list would reach no caller.
    if (options->multiple)
        return std::unexpected("invalid args `options` for command open: choosing several paths is not supported");
    ChooserRequest out;
    out.action = options->directory ? ChooserAction::select_folder : ChooserAction::open_file;
    out.title = options->title.value_or(options->directory ? "Open folder" : "Open file");
    out.accept_label = "_Open";
    if (!options->directory) {
        auto filters = chooser_filters(options->filters, command);
        if (!filters) return std::unexpected(filters.error());
        out.filters = std::move(*filters);
    }
    if (options->default_path && !options->default_path->empty()) {
        const std::filesystem::path start(*options->default_path);
        if (is_folder(start)) out.folder = start.string();
        else if (start.is_absolute() && is_folder(start.parent_path())) out.folder = start.parent_path().string();
    }
    return out;
}

std::expected<ChooserRequest, std::string> save_dialog_request(const Json& args) {
    constexpr std::string_view command = "save";
    auto options = read_options<SaveDialogOptions>(args, command);
    if (!options) return std::unexpected(options.error());
    ChooserRequest out;
    out.action = ChooserAction::save;
    out.title = options->title.value_or("Save");
    out.accept_label = "_Save";
    auto filters = chooser_filters(options->filters, command);
    if (!filters) return std::unexpected(filters.error());
    out.filters = std::move(*filters);
    if (options->default_path && !options->default_path->empty()) {
        const std::filesystem::path suggested(*options->default_path);
        if (suggested.is_absolute() && is_folder(suggested)) {
            out.folder = suggested.string();
        } else {
            if (suggested.is_absolute() && suggested.has_parent_path()) out.folder = suggested.parent_path().string();
            if (suggested.has_filename()) out.file_name = suggested.filename().string();
        }
    }
    return out;
}

Json dialog_answer(const std::optional<std::string>& chosen) {
    return resolved(chosen ? Json(*chosen) : Json(nullptr));
}

}  // namespace tavrel::app::bridge
