#pragma once
// Answers for the methods that the front end needs before it shows anything ("app.info" and
// "settings.get") while the application core does not serve them yet. The bridge uses one only
// when the core has just answered "Unknown method" for that very name, so a real method always
// wins and these fall silent by themselves once it lands.
#include <filesystem>
#include <optional>
#include <string_view>

#include "api/error.hpp"
#include "core/json/json.hpp"

namespace tavrel::api::testbridge {

// True when `error` is the dispatcher's answer for a method it does not know.
bool is_unknown_method(const ApiError& error, std::string_view method);

// The stand-in answer for `method`, or none when there is no stand-in for it.
std::optional<Json> stand_in(std::string_view method, const std::filesystem::path& data_dir);

}  // namespace tavrel::api::testbridge
