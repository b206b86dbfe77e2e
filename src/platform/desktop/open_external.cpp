#include "platform/desktop/open_external.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace quillmont::platform {

std::expected<void, std::string> open_external(std::string const& address)
{
    if (address.empty() || address.front() == '-')
        return std::unexpected(std::string("not an address: ") + address);
    std::string program = "xdg-open";
    std::vector<char*> argv { program.data(), const_cast<char*>(address.c_str()), nullptr };
    pid_t child = 0;
    int const error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return std::unexpected("cannot start xdg-open: " + std::string(std::strerror(error)));
    // Reap the opener when it ends so it does not stay behind as a zombie; nobody waits for it.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return {};
}

}  // namespace quillmont::platform
