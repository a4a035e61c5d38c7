#pragma once
// A release as a manifest announces it, the checks it must pass before anything is downloaded,
// and the installation of a verified package over the running AppImage.
//
// Before a download: the manifest's signature decodes, was made with the build's key, its trusted
// comment (signed; the release step signs with `minisign -t`) carries "file:" with the package's
// file name and "version:" with the manifest's version, and that version is newer than the running
// one. So an old package cannot be announced as a new version, nor one package's signature serve
// another.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/update/minisign.hpp"
#include "core/expected.hpp"

namespace tavrel::app::update {

struct UpdateRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // as the manifest gives it ("pub_date")
    std::string url;                  // the package address
    std::string signature;            // base64 of the package's minisign signature file
};

// The platform names looked up in a manifest's "platforms", in order.
inline constexpr std::string_view platform_names[] = {"linux-x86_64-appimage", "linux-x86_64"};

// "version" (or "name"), "notes", "pub_date", and "url" with "signature" either directly or under
// "platforms" for one of `platform_names`.
std::expected<UpdateRecord, std::string> read_manifest(std::string_view body);

// Dotted numbers compared part by part; a "-suffix" ranks below the same numbers without one.
// Negative, zero or positive as a is older, equal or newer than b.
int compare_versions(std::string_view a, std::string_view b);

// The last path segment of the package address (no query or fragment); empty when there is none.
std::string package_file_name(std::string_view url);

// The refusal of an update whose signature names no version at all.
inline constexpr std::string_view unsigned_version_text =
    "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
    "Re-sign and re-publish this release, or disable `requireSignedVersion`.";

// The checks before any download; the parsed signature for the checks after it.
std::expected<MinisignSignature, std::string> vet_update(const UpdateRecord& update, const MinisignKey& key,
                                                         std::string_view current_version);

// Verifies `package` once more, writes it beside `target` (a temporary file of the same folder),
// syncs it, gives it the old file's mode and renames it over `target` in one step. Any failure
// removes the temporary file and leaves `target` as it was.
std::expected<void, std::string> install_package(std::string_view package, const std::filesystem::path& target,
                                                 const MinisignKey& key, const MinisignSignature& signature);

}  // namespace tavrel::app::update
