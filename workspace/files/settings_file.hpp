#pragma once
// "settings.json" in the application data folder: the application settings as pretty JSON
// (two-space indentation, every key at every level, keys in declaration order, no final line
// break), readable and writable by its owner only.
// `Settings::load` and `Settings::save` (declared with the record) read and write it.
//
// Loading never fails: no file gives the defaults and creates nothing. A file that is there but
// cannot be used (not UTF-8, not one JSON object of the settings, a wrong kind, width or name
// anywhere, a repeated key, trailing text) also gives the defaults as a whole, silently, and is
// left as it is; the next save first sets it aside as "settings.corrupt-<seconds>.json", so it
// does not overwrite what the user had in it.
#include <filesystem>
#include <string>

#include "workspace/model/settings.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace::files {

inline constexpr std::string_view kSettingsFileName = "settings.json";

// The file text; kind invalidInput when a text is not valid UTF-8.
WsResult<std::string> settings_text(const Settings& settings);

}  // namespace tavrel::workspace::files
