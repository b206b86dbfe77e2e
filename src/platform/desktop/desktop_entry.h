// Desktop entry files (https://specifications.freedesktop.org/desktop-entry/latest/): the text of
// an entry's values and its Exec line, and the folders the entries go into. Used by the autostart
// entry and the URL scheme handler entry.
#pragma once

#include "platform/files/save_whole.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

// A value of type string or localestring: "\s", "\n", "\t", "\r" and "\\" escapes
// ("Possible value types"). A leading space is written "\s" so that readers do not trim it.
std::string desktop_entry_string(std::string_view value);

// The Exec key's value for an argument vector whose first element is the program
// ("The Exec key"): an argument holding a reserved character is quoted in whole with `"`, and
// inside the quotes `"`, "`", "$" and "\" get a backslash; a literal "%" is written "%%"; then
// the string escapes above apply, so one backslash of an argument becomes four in the file.
// `field_codes` are appended unquoted (for example "%u"). Fails when the vector is empty, when
// the program's path holds "=" (which the key forbids) or an argument holds a NUL.
[[nodiscard]] std::expected<std::string, std::string> desktop_exec_line(std::vector<std::string> const& argv,
    std::vector<std::string> const& field_codes = {});

// The user's configuration folder (XDG_CONFIG_HOME, else ~/.config). Under QM_HOME, as every
// folder of the program, QM_HOME/.config.
std::filesystem::path user_config_dir();

// The running program's own executable, resolved from /proc/self/exe.
[[nodiscard]] std::expected<std::filesystem::path, std::string> own_executable();


}  // namespace quillmont::platform
