// The program's own updater: the release manifest, the signed package, and putting a new
// install folder in place of the running one.
//
// The package of this platform is a zip of the install folder (the folder of the running
// executable) holding one top folder, signed with minisign; the signature's trusted comment
// names the version it was made for, so a signature for an old release cannot be replayed
// under a newer manifest. The top folder carries the install marker, which lists every file the
// package puts into the folder: a person may unpack it into a folder of its own or copy its
// files into one shared with other things (~/.local/bin), so an update replaces the files the
// marker lists and never touches anything else.
#pragma once

#include "platform/files/zip_read.h"
#include "platform/net/https_get.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Fetches the manifest over https only (redirects included): the record of a newer version, or
// none when it offers none. The error is one line of English for the person. Blocks the calling
// thread: a plain thread only.
[[nodiscard]] std::expected<std::optional<UpdateRecord>, std::string> find_update(UpdateSource const& source);

// Why the package of a release was not had.
struct PackageFailure {
    std::string text;  // one line of English for the person
    // The package, or where the manifest put it, is refused as it stands (not https, far too big,
    // not signed for this version by the release key): fetched again, it would be refused again.
    // False for a transfer that did not finish or a status the server may not answer next time.
    bool refused = false;
};

// Fetches the package that `record` names over https only and verifies it. Blocks the calling
// thread: a plain thread only.
[[nodiscard]] std::expected<std::string, PackageFailure> download_update_package(UpdateSource const& source,
    UpdateRecord const& record);

// The file that the package's top folder carries. Its first line is kInstallMarkerHeader; each
// line after it is one file the package put into the install folder, as a path relative to the
// folder with "/" between its names. A marker of an older package (any other text, an empty one
// too) lists no files.
inline constexpr char kInstallMarkerName[] = "quillmont-install.txt";
inline constexpr char kInstallMarkerHeader[] =
    "Quillmont's install folder: its package put the files listed below here. An update replaces these files and nothing else.";
// A marker is a short list: a longer file is not one.
inline constexpr std::uint64_t kInstallMarkerByteLimit = 1'048'576;

// The marker's text for `files`, listed in byte order.
std::string install_marker_text(std::vector<std::string> files);

// The files a marker lists; none when it is an older one that lists nothing. A listed path must
// be a plain path inside the folder: every name in it passes safe_file_name (so no "..", ".",
// empty name or leading "/"). The error quotes the first one that is not.
[[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> parse_install_marker(std::string_view text);

// Whether an update may write into `install_folder` at all, before anything is fetched: it holds
// the install marker as a file of its own (not a link), and every file the marker lists is
// either gone or a file reached through folders alone (never through a link). The error says
// why not, in one line of English.
[[nodiscard]] std::expected<void, std::string> check_own_install_folder(std::filesystem::path const& install_folder);

// Replaces the files the install folder's marker lists with the package's files, and writes a
// marker listing the package's files. It removes nothing the marker does not list and writes
// over nothing else: a file of the package that stands in the folder unlisted refuses the
// update. Under an older marker that lists nothing, the folder must hold nothing but files the
// package brings, and those are replaced.
//
// Refused before anything is written: a folder check_own_install_folder refuses, a package that
// does not unpack under `limits`, or that lacks `executable_name` as an executable file or the
// install marker. The package is unpacked into a fresh hidden folder inside the install folder
// (kUpdateStagingPrefix and six letters or digits: the same file system, so every move is a
// rename), held under a lock while the install runs; the old files are moved into it, the new
// ones out of it into place, and it is removed at the end with the old files. On a failure
// midway every move is undone. Folders that the old files leave empty are removed.
//
// Before anything moves, the unpacked program is run with --version (no shell, within
// kProgramAnswerLimit) and must print `version_answer` on its first line and end with status 0:
// a program that cannot run here (built for another machine, damaged, a script whose interpreter
// is missing) is refused while the old one is still in place, since once the old one is gone
// nothing would be left that starts. The program keeps the permission bits of the one it
// replaces, which its first install gave it; the package says only that it is executable.
//
// `stopped`, when given, is asked while the package unpacks and once more before the first file
// is moved: once it answers true the install ends as a failure with nothing changed. Once files
// move, the install runs to its end (renames alone).
[[nodiscard]] std::expected<void, std::string> install_update_package(std::string_view package,
    std::filesystem::path const& install_folder, std::string const& executable_name, std::string const& version_answer,
    std::function<bool()> const& stopped = {}, ZipLimits const& limits = kUpdatePackageZipLimits);

// How long a package's program may take to answer --version before it is refused. It answers
// before it starts anything, in a tenth of a second; measured, 5 s and once more than 10 s on two
// cores shared with a load average of 75. A refused version is not offered again, so this is
// room for far worse.
inline constexpr std::chrono::milliseconds kProgramAnswerLimit { 60'000 };

inline constexpr char kUpdateStagingPrefix[] = ".quillmont-update-";

// The hidden folders that installs of an earlier run left in `install_folder` when that run
// ended midway (killed, or a quit that could not wait), removed: only folders named as an
// install names them, this user's own, not links, and not held by an install under way. One
// whose old files have no file in their place any more (the run ended while the files moved) is
// kept, since it holds the only copy of them. Each folder removed or kept is logged; the
// answer is the folders removed.
std::vector<std::filesystem::path> remove_leftover_update_folders(std::filesystem::path const& install_folder);

// The folder of the running executable and the executable's file name.
[[nodiscard]] std::expected<std::filesystem::path, std::string> running_executable();

// Replaces this process with `executable`, given `args` (the program's path first) as its
// arguments. Call it only once the App has ended (its browser closed, its threads joined):
// every descriptor of the program is closed on exec, but a browser still running would keep
// its profile from the new one. Returns only when the exec failed.
std::string restart_into(std::filesystem::path const& executable, std::vector<std::string> const& args);

}  // namespace quillmont::platform
