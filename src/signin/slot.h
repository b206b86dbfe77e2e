// The generation of the loopback listener: a newer listener moves it on and an older one stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quillmont::signin {

struct Slot {
    // Shared so that listener threads can keep watching it by reference.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quillmont::signin
