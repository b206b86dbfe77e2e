#include "platform/files/append_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmont::platform {

std::expected<void, std::string> append_to_file(std::filesystem::path const& path, std::string_view bytes, unsigned mode)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto const error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

}  // namespace quillmont::platform
