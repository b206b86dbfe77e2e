// The folders the program keeps its files in. QM_HOME, when set, holds all of them (tests and
// the sample run use it so that nothing touches the person's own folders).
#pragma once

#include "platform/unique_fd.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmont::platform {

// The per-user data folder of the application, named by its identifier; created on first use.
std::filesystem::path app_data_dir(std::string const& identifier);
// The local application data folder (the kit's folders live below it).
std::filesystem::path local_data_dir();
std::filesystem::path profile_dir();
std::filesystem::path pictures_dir();
// The folder of the running instance's lock and socket, one per user and data folder:
// /tmp/<identifier>-<uid>-<digest of the data folder's resolved path>. Not a folder under the home
// or XDG_RUNTIME_DIR: a socket's address holds at most 108 bytes, which a home (QM_HOME, or HOME
// under su, sudo or cron) can pass on its own, and this one always fits. Every user may write to
// /tmp, so the folder is used only through open_private_folder(); this only names it.
std::filesystem::path runtime_dir(std::string const& identifier);

// Makes `folder` (0700) when it is missing and opens it when it is the user's alone: a folder,
// not a link, owned by this user, whom alone its mode (0700) lets in. Anything else is refused,
// saying what was found, and left as it is: another user may have made it first.
[[nodiscard]] std::expected<UniqueFd, std::string> open_private_folder(std::filesystem::path const& folder);

}  // namespace quillmont::platform
