#pragma once
// Deleting a workspace item moves it to the desktop's trash, so the user can take it back. Where
// no trash is available (a machine without a desktop session, a file system without a trash
// folder) the move fails and the item stays where it was: nothing is ever removed outright here.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace tavrel::workspace {

// Moves a file or a whole folder to the trash; on failure, the trash facility's error text.
// A symbolic link is moved itself, never what it points to.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// The user's own trash folder ("<data home>/Trash"), where items of the home file system go.
std::filesystem::path home_trash_dir();

}  // namespace tavrel::workspace
