// The text of a failed system call, for error values and the log.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace quillmont::platform {

// "what: No such file or directory". Reads errno unless given the code (posix_spawn and
// friends return theirs). Thread-safe, unlike strerror.
inline std::string errno_text(std::string_view what, int error = errno)
{
    return std::string(what) + ": " + std::generic_category().message(error);
}

// The system's text alone ("No such file or directory"), where the caller adds its own words.
inline std::string errno_message(int error = errno)
{
    return std::generic_category().message(error);
}

}  // namespace quillmont::platform
