#include "platform/files/save_whole.h"

#include "platform/crypto/random.h"
#include "platform/errno_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillmont::platform {

namespace {

std::string errno_text(char const* what, std::filesystem::path const& path)
{
    return platform::errno_text(std::string(what) + " " + path.string());
}

// The rename is an entry of the folder; until the folder is flushed a power cut may lose it.
std::expected<void, std::string> flush_folder(std::filesystem::path const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno_text("opening the folder", folder));
    auto const flushed = ::fsync(fd) == 0 ? std::expected<void, std::string> {}
                                          : std::unexpected(errno_text("flushing the folder", folder));
    ::close(fd);
    return flushed;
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
    return flush_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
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

std::expected<std::optional<std::string>, std::string> read_whole(std::filesystem::path const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string> {};
        return std::unexpected(errno_text("opening", path));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto error = errno_text("reading", path);
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string> { std::move(text) };
}

}  // namespace quillmont::platform
