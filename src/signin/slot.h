// The generation of the loopback listener: a newer listener moves it on and an older one stops.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillmont::signin {

struct Slot {
    // Both listener kinds share it, so any newer listener of either kind ends any older one.
    std::atomic<std::uint64_t> generation { 0 };
};

}  // namespace quillmont::signin
