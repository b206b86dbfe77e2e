#include "platform/desktop/computer_name.h"

#include <unistd.h>

#include <cstdlib>

namespace quillmont::platform {

std::optional<std::string> computer_name()
{
    if (char const* name = std::getenv("COMPUTERNAME"))
        return std::string(name);
    // This system names no COMPUTERNAME of its own: its host name stands in.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        return std::string(host);
    return std::nullopt;
}

}  // namespace quillmont::platform
