// The kit's busy lock: taken with try-lock by a kit job for its whole run, so a second job is
// refused at once instead of waiting.
#pragma once

#include <mutex>

namespace quillmont::kit {

struct Kit {
    std::mutex busy;
};

}  // namespace quillmont::kit
