// Files written whole: the bytes go to a temporary name beside the file, are flushed to disk,
// and the temporary is renamed over the old file, so a reader sees the old file or the new one
// and never a part of either. The folder is flushed after the rename, so the new name survives a
// power cut too.
#pragma once

#include "platform/files/file_failure.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::platform {

enum class OnFailedRename {
    KeepTemporary,  // the new contents survive on disk under the temporary name
    RemoveTemporary,
};

// Flushes the folder that holds a file, so that a rename in it survives a power cut.
[[nodiscard]] std::expected<void, FileFailure> flush_folder(std::filesystem::path const& folder);
using FolderFlush = std::function<std::expected<void, FileFailure>(std::filesystem::path const& folder)>;

// Through the given temporary name (a stale one from an earlier attempt is overwritten). The
// temporary has `mode` (0600 for a file only the user may read) from before its first byte, and
// the file keeps it across the rename. A failure before the rename always removes the temporary.
// Once the rename has put the file in place the save has succeeded: a folder flush that fails
// after it (`flush`, replaced only by tests) is logged and does not make the save a failure.
[[nodiscard]] std::expected<void, FileFailure> save_whole_through(std::filesystem::path const& path,
    std::filesystem::path const& temporary, std::string_view contents, unsigned mode, OnFailedRename on_failed_rename,
    FolderFlush const& flush = flush_folder);

// Through the given temporary name; when the rename fails the temporary stays, so the new
// contents are not lost.
[[nodiscard]] std::expected<void, std::string> save_whole_via(std::filesystem::path const& path,
    std::filesystem::path const& temporary, std::string_view contents, unsigned mode = 0644);

// Through a fresh temporary name of its own.
[[nodiscard]] std::expected<void, std::string> write_file_whole(std::filesystem::path const& path, std::string_view contents,
    unsigned mode = 0644);

}  // namespace quillmont::platform
