#include "platform/engine/chromium/desktop_stand_in.h"

#include "platform/files/save_whole.h"

#include <cstdlib>
#include <filesystem>

namespace quillmont::platform::cdp {

namespace {

// "check" answers "yes" (the browser is the handler); "get" and "set" change and tell nothing.
constexpr char kXdgSettings[] = "#!/bin/sh\n"
                                "# Written by Quillmont for its own browser at each start.\n"
                                "if [ \"$1\" = check ]; then echo yes; exit 0; fi\n"
                                "exit 1\n";

}  // namespace

std::expected<void, std::string> write_desktop_stand_in(std::string const& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected("cannot create " + folder + ": " + error.message());
    return write_file_whole(std::filesystem::path(folder) / "xdg-settings", kXdgSettings, 0700);
}

std::map<std::string, std::string> desktop_stand_in_environment(std::string const& folder)
{
    // execvp's own default when PATH is unset.
    auto const* path = std::getenv("PATH");
    return { { "PATH", folder + ":" + (path && *path ? path : "/bin:/usr/bin") } };
}

}  // namespace quillmont::platform::cdp
