#include "platform/app/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace quillmont::platform {

void fatal(std::string_view message)
{
    std::fprintf(stderr, "quillmont: fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillmont::platform
