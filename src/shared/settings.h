// The person's choices and the tab list, kept in settings.json in the application's data folder.
// The file is read strictly: any fault in it (a byte-order mark, a key given twice, a value of the
// wrong type, a saved tab without "path", more bytes than the program ever writes) makes the
// whole file count as absent, so the program starts from the defaults rather than from
// half a file.
//
// All of an App's reads and writes go through the App's settings lock. A caller that changes a
// setting uses update_settings(), which holds the lock across load, change and save, so two
// writers that overlap (the UI thread saving tabs, a panel thread switching numbers off) never
// undo each other.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {
class App;
}  // namespace quillmont::platform

namespace quillmont::shared {

// The longest file the program reads. Twelve tabs (the most it saves) of the longest address and
// title the tab set keeps come to a fraction of this; the start holds the UI loop while it reads
// the file, so a longer one is refused before it is read whole.
inline constexpr std::size_t kMaxSettingsBytes = 1u << 20;

// One entry of "tabs". Keys are written in this order.
struct SavedTab {
    std::string path;  // a portal path starting with "/" or an absolute http(s) address; required
    std::string page;
    std::string workspace;
    std::string color;
    std::string section;

    friend bool operator==(SavedTab const&, SavedTab const&) = default;
};

// The whole file. Keys are written in this order; a missing key takes the value given here.
struct Settings {
    bool autostart_set { false };
    bool tray_note_shown { false };
    std::vector<SavedTab> tabs;
    std::uint64_t active_tab { 0 };
    bool side_closed { false };
    bool numbers_off { false };
    bool number_hint_seen { false };

    friend bool operator==(Settings const&, Settings const&) = default;
};

// settings.json in the data folder (created when missing), or none when that folder cannot be had.
std::optional<std::filesystem::path> settings_path();

// Any thread. Never fails: a missing, unreadable or faulty file gives the defaults.
Settings load_settings(platform::App& app);
// Any thread. Replaces the whole file; a failure leaves the old file as it was and is dropped,
// since no caller could do anything about it. To change one setting use update_settings().
void save_settings(platform::App& app, Settings const& settings);
// Any thread. Loads, lets `change` edit the record and saves it, all under the settings lock.
// `change` must not call back into the settings functions.
void update_settings(platform::App& app, std::function<void(Settings&)> const& change);
// The same cycle, saving only when `change` answers that it changed something.
void update_settings_if(platform::App& app, std::function<bool(Settings&)> const& change);

// The text of a settings file as a record; the error says what made it invalid.
[[nodiscard]] std::expected<Settings, std::string> parse_settings(std::string_view text);
// The file text: two-space indentation, keys in declared order, no newline at the end.
std::string settings_text(Settings const& settings);

// The same operations on a given file, for callers that know where it lives and keep their own
// writes in order (tests); no App's lock is taken.
Settings load_settings_from(std::filesystem::path const& file);
// Writes "<file>.part", flushes it and renames it over `file`.
[[nodiscard]] std::expected<void, std::string> save_settings_to(std::filesystem::path const& file, Settings const& settings);

}  // namespace quillmont::shared
