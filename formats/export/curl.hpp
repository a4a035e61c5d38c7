#pragma once
// A rendered request as a curl command line for a POSIX shell, the Windows command prompt or
// PowerShell. The command is inert: every text of the request (URL, header lines, body) is one
// quoted word of its shell, so nothing in it expands, substitutes or ends the command, and the
// command sends the request's method, URL, headers and body bytes as they are.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/render/rendered_request.hpp"

namespace tavrel::formats::exporters {

enum class CurlFlavor : std::uint8_t { bash, cmd, power_shell };
constexpr std::array<std::string_view, 3> enum_names(CurlFlavor) { return {"bash", "cmd", "powerShell"}; }

// One word of the flavor's shell that stands for exactly `text`.
std::string shell_quote(std::string_view text, CurlFlavor flavor);

std::string export_curl(const workspace::render::RenderedRequest& request, CurlFlavor flavor);

// The text with one comment line per note in front: "# note" ("REM note" for the Windows command
// prompt). Line breaks inside a note become spaces so a note stays one comment.
std::string prepend_export_notes(std::string_view text, CurlFlavor flavor, const std::vector<std::string>& notes);

}  // namespace tavrel::formats::exporters
