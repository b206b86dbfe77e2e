#include "platform/files/save_whole.h"

#include "platform/crypto/random.h"
#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillmont::platform {

namespace {

FileFailure failure(char const* step, std::filesystem::path const& file, int error)
{
    return FileFailure { step, file, std::generic_category().message(error) };
}

std::expected<void, FileFailure> save_through(std::filesystem::path const& path, std::filesystem::path const& temporary,
    int open_flags, std::string_view contents, unsigned mode, OnFailedRename on_failed_rename, FolderFlush const& flush)
{
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // A link planted at the temporary name must not redirect the write elsewhere.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | open_flags, 0600);
    if (fd < 0)
        return std::unexpected(failure("creating", temporary, errno));
    auto fail = [&](char const* step) -> std::expected<void, FileFailure> {
        auto const error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(failure(step, temporary, error));
    };
    // Before the first byte: a stale temporary left by an earlier run may carry a wider mode.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        return fail("setting the mode of");
    std::size_t written = 0;
    while (written < contents.size()) {
        auto n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("writing");
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("flushing");
    if (::close(fd) != 0) {
        auto const error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(failure("closing", temporary, error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto const error = errno;
        if (on_failed_rename == OnFailedRename::RemoveTemporary)
            ::unlink(temporary.c_str());
        return std::unexpected(failure("renaming over", path, error));
    }
    // The new contents are in place and every reader sees them: the save has happened, and a
    // caller told otherwise would report a change that was made as not made. What is left at
    // risk is only the new name surviving a power cut, which is the log's business.
    if (auto flushed = flush(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()); !flushed)
        log("saved " + path.string() + ", but " + flushed.error().text());
    return {};
}

std::expected<void, std::string> as_text(std::expected<void, FileFailure> saved)
{
    if (!saved)
        return std::unexpected(saved.error().text());
    return {};
}

}  // namespace

// The rename is an entry of the folder; until the folder is flushed a power cut may lose it.
std::expected<void, FileFailure> flush_folder(std::filesystem::path const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(failure("opening the folder", folder, errno));
    std::expected<void, FileFailure> flushed;
    if (::fsync(fd) != 0)
        flushed = std::unexpected(failure("flushing the folder", folder, errno));
    ::close(fd);
    return flushed;
}

std::expected<void, FileFailure> save_whole_through(std::filesystem::path const& path, std::filesystem::path const& temporary,
    std::string_view contents, unsigned mode, OnFailedRename on_failed_rename, FolderFlush const& flush)
{
    return save_through(path, temporary, O_TRUNC, contents, mode, on_failed_rename, flush);
}

std::expected<void, std::string> save_whole_via(std::filesystem::path const& path, std::filesystem::path const& temporary,
    std::string_view contents, unsigned mode)
{
    return as_text(save_through(path, temporary, O_TRUNC, contents, mode, OnFailedRename::KeepTemporary, flush_folder));
}

std::expected<void, std::string> write_file_whole(std::filesystem::path const& path, std::string_view contents, unsigned mode)
{
    auto temporary = path;
    temporary += ".tmp-" + random_hex(6);
    return as_text(save_through(path, temporary, O_EXCL, contents, mode, OnFailedRename::RemoveTemporary, flush_folder));
}

}  // namespace quillmont::platform
