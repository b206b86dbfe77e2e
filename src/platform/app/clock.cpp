#include "platform/app/clock.h"

namespace quillmont::platform {

std::int64_t SystemClock::unix_now() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock { &g_system_clock };
}  // namespace

Clock& clock() { return *g_clock.load(); }

void set_clock_for_testing(Clock* replacement) { g_clock.store(replacement ? replacement : &g_system_clock); }

}  // namespace quillmont::platform
