// The side panel's state: open fraction, animation generation, shown and ready flags, and a
// message waiting to be delivered.
#pragma once

#include <mutex>

namespace quillmont::side {

struct Side {
    std::mutex mutex;
};

}  // namespace quillmont::side
