// The program's own updater: the release manifest, the signed package, and putting a new
// install folder in place of the running one.
//
// The package of this platform is a zip of the install folder (the folder of the running
// executable) holding one top folder, signed with minisign; the signature's trusted comment
// names the version it was made for, so a signature for an old release cannot be replayed
// under a newer manifest. The top folder carries the install marker: an update replaces the
// whole install folder, so it replaces only a folder that the package made, never one the
// program was merely copied into beside other files (/usr/local/bin, a downloads folder).
#pragma once

#include "platform/files/zip_read.h"
#include "platform/net/https_get.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

// This platform's key in the manifest's "platforms".
inline constexpr char kUpdatePlatformKey[] = "linux-x86_64";
inline constexpr std::uint64_t kUpdateManifestByteLimit = 1'048'576;
// The package is held in memory whole: a bigger answer fails the download.
inline constexpr std::uint64_t kUpdatePackageByteLimit = 67'108'864;
// The same limits the kit's archive is unpacked under.
inline constexpr ZipLimits kUpdatePackageZipLimits { .max_name_bytes = 400, .max_files = 10'000, .max_total_bytes = 268'435'456 };

// What the manifest says of one release for this platform.
struct UpdateRecord {
    std::string version;    // as the manifest writes it; a semantic version
    std::string url;        // the package's address
    std::string signature;  // base64 of the minisign signature file of the package
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// A JSON object with "version" (required), "notes" and "pub_date" (optional; the date must be an
// RFC 3339 date-time), and either "platforms" holding an object for `platform_key` with "url"
// and "signature", or those two at the top level. The error is one line of English.
[[nodiscard]] std::expected<UpdateRecord, std::string> parse_update_manifest(std::string_view text,
    std::string_view platform_key = kUpdatePlatformKey);

// True when `offered` is a valid version of higher precedence than `running` (a downgrade or
// the same release is never an update).
bool update_is_newer(std::string_view offered, std::string_view running);

// The package's signature against the release key (the two-line key file), and the trusted
// comment's "version:" field, which must parse as the record's version.
[[nodiscard]] std::expected<void, std::string> update_verify(std::string_view public_key_file, UpdateRecord const& record,
    std::string_view package);

// Where the updater asks and what it trusts. `routing` is empty in the program.
struct UpdateSource {
    std::string endpoint;         // the manifest's address (https)
    std::string public_key_file;  // the release key, as its two-line key file
    std::string running_version;
    std::string user_agent;
    HttpsRouting routing;
};

struct DownloadedUpdate {
    UpdateRecord record;
    std::string package;
};

// Fetches the manifest and, when it offers a newer version, the package, over https only
// (redirects included), and verifies it. None when no newer version is offered. The error is
// one line of English for the person. Blocks the calling thread: a plain thread only.
[[nodiscard]] std::expected<std::optional<DownloadedUpdate>, std::string> download_update(UpdateSource const& source);

// The file that the package's top folder carries and that marks an install folder as the
// program's own.
inline constexpr char kInstallMarkerName[] = "quillmont-install.txt";

// Whether `install_folder` is one the package made: it holds the install marker as a file of its
// own (not a link). The error says why not, in one line of English.
[[nodiscard]] std::expected<void, std::string> check_own_install_folder(std::filesystem::path const& install_folder);

// Refuses an install folder that is not the program's own (check_own_install_folder) before
// anything is written. Then unpacks `package` into "<install>.new" beside `install_folder`,
// checks that it holds `executable_name` as an executable file and the install marker, renames
// the install folder to "<install>.old" and the new one into its place; the old folder is
// removed only once the new one stands there. On any failure the install folder is as it was
// and the new folder is gone.
[[nodiscard]] std::expected<void, std::string> install_update_package(std::string_view package,
    std::filesystem::path const& install_folder, std::string const& executable_name,
    ZipLimits const& limits = kUpdatePackageZipLimits);

// The folder of the running executable and the executable's file name.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// Replaces this process with `executable`, given `args` (the program's path first) as its
// arguments. Call it only once the App has ended (its browser closed, its threads joined):
// every descriptor of the program is closed on exec, but a browser still running would keep
// its profile from the new one. Returns only when the exec failed.
std::string restart_into(std::filesystem::path const& executable, std::vector<std::string> const& args);

}  // namespace quillmont::platform
