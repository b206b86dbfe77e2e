// The tab set and the small records that live beside it.
#pragma once

#include "platform/app/clock.h"

#include <map>
#include <mutex>
#include <string>

namespace quillmont::tabs {

struct Tabs {
    std::mutex mutex;
};

// For each alert tag, when it was last shown.
struct RecentAlerts {
    std::mutex mutex;
    std::map<std::string, platform::SteadyTime> shown;
};

// For each drop-down window (`menu`, `tools`), when it was last hidden.
struct MenuClosed {
    std::mutex mutex;
    std::map<std::string, platform::SteadyTime> hidden;
};

}  // namespace quillmont::tabs
