/*
 * Writes the message to the log with a "fatal: " prefix, flushes stderr, then aborts.
 */
#include "platform/app/fatal.h"

#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmont::platform {

void fatal(std::string_view message)
{
    log("fatal: " + std::string(message));
    std::fflush(stderr);
    std::abort();
}

}  // namespace quillmont::platform
