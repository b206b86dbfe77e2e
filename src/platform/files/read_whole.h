// Reading a whole file that may not exist yet.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmont::platform {

// The file's bytes; none when there is no such file (or a folder on its way is missing); any
// other failure gives the system's error text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_whole_if_present(std::filesystem::path const& path);

}  // namespace quillmont::platform
