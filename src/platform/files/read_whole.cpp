/*
 * Reads a file into memory with plain POSIX calls, and treats a missing file, or a missing folder
 * on its path, as no file rather than as an error.
 */
#include "platform/files/read_whole.h"

#include "platform/errno_text.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillmont::platform {

std::expected<std::optional<std::string>, FileFailure> read_whole(std::filesystem::path const& path, std::size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<std::string>();
        return std::unexpected(FileFailure { "opening", path, errno_message() });
    }
    std::string bytes;
    char block[65'536];
    // Reading stops at limit bytes or at end of file, whichever comes first; with limit 10, a
    // 50-byte file yields its first 10 bytes.
    while (bytes.size() < limit) {
        auto n = ::read(fd.get(), block, std::min(sizeof block, limit - bytes.size()));
        // An interrupted read is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(FileFailure { "reading", path, errno_message() });
        if (n == 0)
            break;
        bytes.append(block, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace quillmont::platform
