// Reading a whole file that may not exist yet.
#pragma once

#include "platform/files/file_failure.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmont::platform {

// The file's bytes; none when there is no such file (a first start) or a folder on its way is
// missing; any other failure (unreadable, a folder) is an error.
[[nodiscard]] std::expected<std::optional<std::string>, FileFailure> read_whole(std::filesystem::path const& path);

}  // namespace quillmont::platform
