// Files written whole: the bytes go to a temporary name beside the file, are flushed to disk,
// and the temporary is renamed over the old file, so a reader sees the old file or the new one
// and never a part of either. The folder is flushed after the rename, so the new name survives a
// power cut too. And files read whole.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

// Through the given temporary name (a stale one from an earlier attempt is overwritten). When
// the rename fails the temporary stays, so the new contents are not lost.
// `mode` is the file's permission bits (0600 for a file only the user may read).
[[nodiscard]] std::expected<void, std::string> save_whole_via(std::filesystem::path const& path,
    std::filesystem::path const& temporary, std::string_view contents, unsigned mode = 0644);

// Through a fresh temporary name of its own.
[[nodiscard]] std::expected<void, std::string> write_file_whole(std::filesystem::path const& path, std::string_view contents,
    unsigned mode = 0644);

// The whole file as bytes; none when it does not exist (a first start), an error when it exists
// but cannot be read.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_whole(std::filesystem::path const& path);

}  // namespace quillmont::platform
