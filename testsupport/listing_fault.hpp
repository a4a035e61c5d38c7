#pragma once
// A folder whose listing fails part way through (an I/O error of the disk, a folder of a process
// that ended). A program that links this puts its own `readdir` in front of the C library's; it
// fails only for the one folder a test arms, after the entries it lets through, and passes every
// other call on.
#include <filesystem>

namespace tavrel::testsupport {

// While it lives, the listing of `folder` gives `entries` entries (the dot entries counted), then
// fails with EIO.
class ArmedListing {
public:
    ArmedListing(const std::filesystem::path& folder, int entries);
    ~ArmedListing();
    ArmedListing(const ArmedListing&) = delete;
    ArmedListing& operator=(const ArmedListing&) = delete;
};

}  // namespace tavrel::testsupport
