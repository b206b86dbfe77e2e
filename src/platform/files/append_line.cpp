/*
 * Appends bytes to a file, creating it with the given mode, and reports any failure as the
 * system's error text.
 */
#include "platform/files/append_line.h"

#include "platform/errno_text.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmont::platform {

std::expected<void, std::string> append_to_file(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    // O_NOFOLLOW refuses a link at the path, and the mode applies only when the file is created.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd.is_open())
        return std::unexpected(errno_message());
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        // An interrupted write is retried, and a short write continues from the count already
        // written.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(errno_message());
        written += static_cast<std::size_t>(n);
    }
    // The descriptor is released before closing so it is not closed twice, and a failed close is
    // reported.
    if (::close(fd.release()) != 0)
        return std::unexpected(errno_message());
    return {};
}

}  // namespace quillmont::platform
