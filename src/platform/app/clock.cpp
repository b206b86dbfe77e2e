/*
 * Reads the system wall clock as whole seconds or milliseconds since the Unix epoch, and turns a
 * Unix time into local calendar fields with localtime_r.
 */
#include "platform/app/clock.h"

namespace quillmont::platform {

std::int64_t SystemClock::unix_now() const
{
    // duration_cast truncates, so any moment within a second reads as that second.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::unix_millis_now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::tm local_time(std::int64_t unix_seconds)
{
    auto const time = static_cast<std::time_t>(unix_seconds);
    std::tm local {};
    ::localtime_r(&time, &local);
    return local;
}

}  // namespace quillmont::platform
