// The folders the program keeps its files in. QM_HOME, when set, holds all of them (tests and
// the sample run use it so that nothing touches the person's own folders).
#pragma once

#include <filesystem>
#include <string>

namespace quillmont::platform {

// The per-user data folder of the application, named by its identifier; created on first use.
std::filesystem::path app_data_dir(std::string const& identifier);
// The local application data folder (the kit's folders live below it).
std::filesystem::path local_data_dir();
std::filesystem::path profile_dir();
std::filesystem::path pictures_dir();
// The private runtime folder: only the user may enter it.
std::filesystem::path runtime_dir(std::string const& identifier);

}  // namespace quillmont::platform
