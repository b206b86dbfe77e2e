// The kit's ground floor: where its folders and files lie, the state file kit.json, the log
// kit.log, whole-file saves, and the rule for names that come from outside. Nothing here is tied
// to a thread; the kit jobs call it from their own.
#pragma once

#include "platform/app/clock.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {
class App;
}

namespace quillmont::kit {

struct KitPaths {
    std::filesystem::path home;        // the user's home folder
    std::filesystem::path root;        // <local data>/Quillmont, holding kit, kit.new, kit.old, kit.failed
    std::filesystem::path state_file;  // <app data>/kit.json
    std::filesystem::path log_file;    // <app data>/kit.log
};

// The paths for the application's data folder; creates that folder (not `root`).
[[nodiscard]] std::expected<KitPaths, std::string> kit_paths(platform::App const& app);
[[nodiscard]] std::expected<KitPaths, std::string> kit_paths_for(std::string const& identifier);

// True when root/kit/tools/setup.py is a file.
bool kit_installed(std::filesystem::path const& root);
// True when anything is at `path`, a link included (whether or not it leads anywhere).
bool exists_no_follow(std::filesystem::path const& path);
std::filesystem::path claude_settings_path(std::filesystem::path const& home);

// The content of kit.json. Times are Unix seconds.
struct State {
    std::optional<std::string> commit;       // 40 lower-case hexadecimal digits
    std::optional<std::string> commit_date;  // as the release manifest gave it
    std::optional<std::uint64_t> installed_at;
    std::optional<std::uint64_t> docs_refreshed_at;
    std::optional<std::uint64_t> checked_at;
    std::optional<std::string> last_error;
    std::optional<std::uint64_t> signed_at;
    bool operator==(State const&) const = default;
};

// Broken, missing or unreadable files, wrong member types and repeated members all give the
// empty State: the next save writes the whole file again.
State kit_state_parse(std::string_view text);
State kit_state_load(std::filesystem::path const& state_file);
// Two-space indentation, members in declaration order, null for an absent value, no final newline.
std::string kit_state_text(State const& state);
// A failure is dropped: the file keeps its previous content.
void kit_state_save(std::filesystem::path const& state_file, State const& state);

// The two prefixes of the portal's API keys; a key is the prefix and a run of [A-Za-z0-9_-].
inline constexpr std::string_view kLiveKeyPrefix = "qm_live_";
inline constexpr std::string_view kTestKeyPrefix = "qm_test_";

// Every key keeps its prefix and loses the rest to "[hidden]"; CR and LF each become " | ".
std::string kit_log_text(std::string_view text);
// Appends "<unix seconds> <text>\n" through the program's log writer (platform::append_log_line,
// which moves a full log to kit.log.1 first), stamped on `clock`; one call, one line. Failures
// lose the line and nothing else.
void kit_log_append(std::filesystem::path const& log_file, std::string_view text, platform::Clock const& clock);

// Writes `bytes` to "<name>.qm-new" (readable by the user only), flushes it and renames it over
// the target. On failure the temporary is gone, the target untouched, and the answer is
// "Could not save {path}: {system text}".
[[nodiscard]] std::expected<void, std::string> save_atomic(std::filesystem::path const& target, std::string_view bytes);
// The file's UTF-8 text; none when it does not exist; else "Could not read {path}: {text}".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_if_present(std::filesystem::path const& path);

// True when `name` can stand as one file or folder name on every system the kit runs on.
bool kit_safe_name(std::string_view name);
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9: exact and case-sensitive.
bool is_reserved_device_name(std::string_view text);

// Whole seconds since 1970 on `clock`; 0 before 1970.
std::uint64_t unix_now(platform::Clock const& clock);

}  // namespace quillmont::kit
