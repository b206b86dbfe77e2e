/*
 * Works out the per-user folders the program keeps files in, from QM_HOME, HOME and the XDG
 * variables, and creates the data and pictures folders when asked for them. home() and xdg() share
 * one rule: once QM_HOME is set, every folder is derived from it and the XDG variables are
 * ignored. runtime_dir() only builds a name under /tmp, and open_private_folder() is what makes
 * that folder and checks it belongs to this user alone.
 */
#include "platform/files/known_folders.h"

#include "platform/crypto/digest.h"
#include "platform/errno_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quillmont::platform {

namespace {

// An unset variable and one set to empty text both give an empty path, which callers treat as
// absent.
std::filesystem::path env_path(char const* name)
{
    char const* value = std::getenv(name);
    return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

std::filesystem::path home()
{
    if (auto qm_home = env_path("QM_HOME"); !qm_home.empty())
        return qm_home;
    if (auto user_home = env_path("HOME"); !user_home.empty())
        return user_home;
    return "/tmp";
}

// With QM_HOME set the XDG variable is never read, so XDG_DATA_HOME=/data still gives
// QM_HOME/.local/share.
std::filesystem::path xdg(char const* variable, char const* fallback)
{
    if (env_path("QM_HOME").empty())
        if (auto value = env_path(variable); !value.empty())
            return value;
    return home() / fallback;
}

// Creation errors are ignored: the path comes back whether or not the folder now exists, and a
// later open reports any problem.
std::filesystem::path ensure(std::filesystem::path path)
{
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

}  // namespace

std::filesystem::path app_data_dir(std::string const& identifier)
{
    return ensure(xdg("XDG_DATA_HOME", ".local/share") / identifier);
}

std::filesystem::path local_data_dir() { return ensure(xdg("XDG_DATA_HOME", ".local/share")); }

std::filesystem::path profile_dir() { return home(); }

std::filesystem::path pictures_dir() { return ensure(xdg("XDG_PICTURES_DIR", "Pictures")); }

std::filesystem::path runtime_dir(std::string const& identifier)
{
    // Resolved, so that two names of one data folder (a link, a "/." at the end) share an instance.
    auto const data = app_data_dir(identifier);
    std::error_code error;
    // When canonical() cannot resolve the path, its absolute, lexically normalised form is used
    // instead.
    auto resolved = std::filesystem::canonical(data, error);
    if (error)
        resolved = std::filesystem::absolute(data, error).lexically_normal();
    return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::geteuid()) + "-" + digest_hex(resolved.string(), 16));
}

std::expected<UniqueFd, std::string> open_private_folder(std::filesystem::path const& folder)
{
    auto refused = [&](std::string const& why) {
        return std::unexpected("the folder " + folder.string() + " is not this user's alone: " + why);
    };
    // EEXIST is accepted because the checks below, not mkdir, decide whether an existing folder
    // can be used; made records whether this call created it.
    bool const made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        return std::unexpected(errno_text("making the folder " + folder.string()));
    // O_NOFOLLOW makes opening a link fail, and the lstat below tells that case apart from a
    // non-folder.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.is_open()) {
        auto const error = errno;
        struct stat found {};
        if (::lstat(folder.c_str(), &found) == 0 && S_ISLNK(found.st_mode))
            return refused("it is a link");
        if (error == ENOTDIR)
            return refused("it is not a folder");
        return std::unexpected(errno_text("opening the folder " + folder.string(), error));
    }
    // The umask may have taken bits off a folder just made; no one else has had it yet.
    if (made && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(errno_text("setting the mode of " + folder.string()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(errno_text("looking at the folder " + folder.string()));
    if (info.st_uid != ::geteuid())
        return refused("it belongs to user " + std::to_string(info.st_uid) + ", not to user " + std::to_string(::geteuid()));
    // Setuid, setgid and sticky bits count too, so 0755 or 01700 is refused, e.g. with "its mode
    // is 0755, not 0700".
    if ((info.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return refused(std::string("its mode is ") + mode + ", not 0700");
    }
    return fd;
}

}  // namespace quillmont::platform
