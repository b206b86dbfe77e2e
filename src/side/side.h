// The side panel's state: open fraction, animation generation, shown and ready flags, and a
// message waiting to be delivered.
#pragma once

#include <cstdint>
#include <mutex>

namespace quillmont::side {

struct Side {
    std::mutex mutex;
    std::uint32_t fraction { 0 };  // how far the panel is slid in, per mille
    bool animating { false };      // a slide is running
};

}  // namespace quillmont::side
