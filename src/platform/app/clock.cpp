#include "platform/app/clock.h"

namespace quillmont::platform {

std::int64_t SystemClock::unix_now() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quillmont::platform
