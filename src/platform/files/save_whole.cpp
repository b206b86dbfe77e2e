#include "platform/files/save_whole.h"

#include "platform/crypto/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmont::platform {

namespace {

std::string errno_text(char const* what, std::filesystem::path const& path)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

enum class OnFailedRename { RemoveTemporary, KeepTemporary };

std::expected<void, std::string> save_through(std::filesystem::path const& path, std::filesystem::path const& temporary,
    int open_flags, std::string_view contents, unsigned mode, OnFailedRename on_failed_rename)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // The temporary stays private while it is partial; the final mode is the caller's.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | open_flags, 0600);
    if (fd < 0)
        return std::unexpected(errno_text("creating", temporary));
    auto fail = [&](char const* what) -> std::expected<void, std::string> {
        auto text = errno_text(what, temporary);
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    };
    std::size_t written = 0;
    while (written < contents.size()) {
        auto n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("writing");
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return fail("setting the mode of");
    if (::fsync(fd) != 0)
        return fail("flushing");
    if (::close(fd) != 0) {
        auto text = errno_text("closing", temporary);
        ::unlink(temporary.c_str());
        return std::unexpected(text);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto text = errno_text("renaming over", path);
        if (on_failed_rename == OnFailedRename::RemoveTemporary)
            ::unlink(temporary.c_str());
        return std::unexpected(text);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> save_whole_via(std::filesystem::path const& path, std::filesystem::path const& temporary,
    std::string_view contents, unsigned mode)
{
    return save_through(path, temporary, O_TRUNC, contents, mode, OnFailedRename::KeepTemporary);
}

std::expected<void, std::string> write_file_whole(std::filesystem::path const& path, std::string_view contents, unsigned mode)
{
    auto temporary = path;
    temporary += ".tmp-" + random_hex(6);
    return save_through(path, temporary, O_EXCL, contents, mode, OnFailedRename::RemoveTemporary);
}

}  // namespace quillmont::platform
