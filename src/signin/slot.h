// The generation of the loopback listener: a newer listener moves it on and an older one stops.
#pragma once

#include "platform/app/app.h"

#include <atomic>
#include <cstdint>

namespace quillmont::signin {

struct Slot {
    // Both listener kinds share it, so any newer listener of either kind ends any older one.
    std::atomic<std::uint64_t> generation { 0 };
};

// Registers the sign-in's managed state.
Slot& manage_signin(platform::App& app);

}  // namespace quillmont::signin
