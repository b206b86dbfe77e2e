// Appending to a log file that other users must not read.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmont::platform {

// Opens `path` for appending (creating it with `mode` when missing; a link there is refused),
// writes `bytes` in one write and closes it. The error is the system's text.
[[nodiscard]] std::expected<void, std::string> append_to_file(std::filesystem::path const& path, std::string_view bytes,
    unsigned mode = 0600);

}  // namespace quillmont::platform
