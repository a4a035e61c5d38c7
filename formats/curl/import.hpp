#pragma once
// The curl importer: a pasted curl command line becomes an unsaved request and the warnings
// that say what was not carried over. Nothing is run and no file is read: shell expansions stay
// text, data and form values that name a file ("@file", "<file", -T) become file bodies or file
// fields naming that path (sent only as the files-outside-workspace setting allows), and options
// that write or read files of their own (-o, -D, -K ...) are ignored with a warning.
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::formats::curl {

struct CurlImport {
    workspace::Request request;
    std::vector<std::string> warnings;
};

inline constexpr std::string_view empty_command = "Paste a cURL command to import";

std::expected<CurlImport, std::string> curl_option_table(std::string_view text);

}  // namespace tavrel::formats::curl
