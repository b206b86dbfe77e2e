// Start with Windows, on the XDG desktop: an autostart entry
// (https://specifications.freedesktop.org/autostart-spec/latest/) named <identifier>.desktop in
// the autostart folder of the user's configuration folder, whose Exec line runs the program's
// own executable with the autostart plugin's arguments ("--hidden").
#pragma once

#include "platform/app/app.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmont::platform {

struct AutostartEntry {
    std::string identifier;  // the file's name without ".desktop"
    std::string name;  // the Name key: what the session's start-up settings show
    std::vector<std::string> command;  // the program's full path, then its arguments
};

std::filesystem::path autostart_entry_path(std::string const& identifier);

// The entry file's text. Fails when the command cannot be written as an Exec line.
[[nodiscard]] std::expected<std::string, std::string> autostart_entry_text(AutostartEntry const& entry);

// Any thread. Writes the entry whole; an entry already there is replaced.
[[nodiscard]] std::expected<void, std::string> autostart_enable(AutostartEntry const& entry);
// Any thread. Removes the entry; none there is success.
[[nodiscard]] std::expected<void, std::string> autostart_disable(std::string const& identifier);
// Any thread. Yes when the entry exists and does not say Hidden=true (which the autostart
// rules read as "deleted by the user"); fails when the entry exists but cannot be read.
[[nodiscard]] std::expected<bool, std::string> autostart_is_enabled(std::string const& identifier);

// The plugin's forms, as the program calls them: the identifier and product name of the App's
// context, the program /proc/self/exe and the arguments of the "autostart" plugin's settings
// ({"args": [...]}, none when the plugin was not added).
[[nodiscard]] std::expected<AutostartEntry, std::string> autostart_entry_for(App const& app);
[[nodiscard]] std::expected<void, std::string> autostart_enable(App const& app);
[[nodiscard]] std::expected<void, std::string> autostart_disable(App const& app);
[[nodiscard]] std::expected<bool, std::string> autostart_is_enabled(App const& app);

}  // namespace quillmont::platform
