#include "platform/files/known_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quillmont::platform {

namespace {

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

std::filesystem::path xdg(char const* variable, char const* fallback)
{
    if (env_path("QM_HOME").empty())
        if (auto value = env_path(variable); !value.empty())
            return value;
    return home() / fallback;
}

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
    auto base = env_path("QM_HOME").empty() ? env_path("XDG_RUNTIME_DIR") : std::filesystem::path();
    if (base.empty())
        base = home() / ".cache";
    auto dir = ensure(base) / (identifier + "-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace quillmont::platform
