// Installing and updating the kit: the release manifest, the decision whether anything is to be
// done, the download, the signature and its trusted comment, the age check, unpacking under
// limits into kit.new, the carry-over of the person's files, the swap, setup and the roll-back.
// Everything here blocks: call it from a kit job's own thread with the kit's lock held.
#pragma once

#include "kit/files.h"
#include "platform/files/zip_read.h"
#include <nlohmann/json.hpp>
#include "platform/net/https_get.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmont::kit {

inline constexpr char kNoReleaseKeyText[] = "This copy of the app has no release key, so the kit cannot be installed.";
inline constexpr char kNoPythonText[] = "Python 3.10 or later is needed and was not found on this computer.";
inline constexpr char kUnreachableText[] =
    "Could not reach Quillmont to get the kit. Check the internet connection and try again.";
inline constexpr char kDownloadFailedText[] = "Could not download the kit. Check the internet connection and try again.";
inline constexpr char kRefusedText[] =
    "The kit download did not pass Quillmont's signature check, so nothing was installed or changed.";
inline constexpr char kOlderText[] = "The kit on offer is older than the one installed, so nothing was changed.";
inline constexpr char kNotLaidOutText[] = "The kit download is not laid out as expected.";
inline constexpr char kInUseText[] = "The kit is in use (a Claude Code session may be running a skill). It updates next time.";
inline constexpr char kNotPutInPlaceText[] = "The new kit could not be put in place. It updates next time.";

inline constexpr platform::ZipLimits kKitZipLimits { .max_name_bytes = 400, .max_files = 10'000, .max_total_bytes = 268'435'456 };

// The release key text of the application's configuration (the updater's "pubkey"), or
// kNoReleaseKeyText.
[[nodiscard]] std::expected<std::string, std::string> release_key(nlohmann::json const& plugin_settings);

// Trims white space, decodes standard base64 with padding; none unless the result is UTF-8.
std::optional<std::string> base64_text(std::string_view text);
// A text of at most 40 bytes of ASCII letters, digits, "-", ":", "+" and "."; anything else none.
std::optional<std::string> clean_commit_date(nlohmann::json const* value);

struct KitManifest {
    std::string sha;
    std::string url;
    std::string signature;    // trimmed
    std::string commit_date;  // cleaned: empty when the manifest's was missing or unfit
    bool operator==(KitManifest const&) const = default;
};

// The manifest's body, or the reason it is refused (for the log).
[[nodiscard]] std::expected<KitManifest, std::string> read_kit_manifest(std::string_view body);

// Checks the archive against the release key (base64 of its key file) and the manifest's
// signature (base64 of a signature file) for release `sha`; gives the signing time, or the
// reason it is refused (for the log).
[[nodiscard]] std::expected<std::uint64_t, std::string> check_kit_signature(std::string_view release_key_text,
    std::string_view signature_text, std::string_view sha, std::string_view archive);

// An unsigned 64-bit decimal with an optional "+": the value of a trusted comment's timestamp.
std::optional<std::uint64_t> read_timestamp(std::string_view text);

// True when a release signed at `offered` must not replace the installed one. An equal time passes.
bool offered_is_older(std::optional<std::uint64_t> installed_signed_at, bool installed, std::uint64_t offered);

// Whether setup installs the dependencies: always on a first install; on an update only when
// requirements.txt differs between the kits (absent on both sides counts as equal).
bool setup_needs_dependencies(bool update, std::optional<std::string> const& old_requirements,
    std::optional<std::string> const& new_requirements);

// The person's text for an unpack failure.
std::string kit_unpack_text(platform::ZipFailure const& failure);
// Unpacks the archive into `kit_new` (its top folder's contents); the number of files written,
// or the person's text.
[[nodiscard]] std::expected<std::size_t, std::string> kit_unpack(std::string_view archive, std::filesystem::path const& kit_new);

// Copies the folder `source` into `target` without following links: a link is skipped, and a file
// the target already holds is kept. Nothing happens when `source` is not a folder.
[[nodiscard]] std::expected<void, std::error_code> copy_dir(std::filesystem::path const& source, std::filesystem::path const& target);

// The whole sequence. Success tells whether a new release was installed. `routing` is empty
// in the program.
[[nodiscard]] std::expected<bool, std::string> kit_install_or_update(std::filesystem::path const& python, KitPaths const& paths,
    State& state, std::string_view release_key_text, bool manual, platform::Clock const& clock,
    platform::HttpsRouting const& routing = {});

}  // namespace quillmont::kit
