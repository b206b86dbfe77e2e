// Reading a whole file that may not exist yet.
#pragma once

#include "platform/files/file_failure.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace quillmont::platform {

// The file's bytes; none when there is no such file (a first start) or a folder on its way is
// missing; any other failure (unreadable, a folder) is an error. At most `limit` bytes are read: a
// caller that refuses a file longer than it expects reads one byte more and sees it is too long
// without reading the rest.
[[nodiscard]] std::expected<std::optional<std::string>, FileFailure> read_whole(std::filesystem::path const& path,
    std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace quillmont::platform
