// The browser profile's lock. Chromium keeps a symbolic link named SingletonLock in the profile
// folder, pointing at "<host name>-<process id>" of the browser that holds the profile, for as
// long as that browser runs; a second browser that finds it held refuses to start (its pipe
// closes unread). A link left by a browser that has ended holds nothing: the next browser takes
// it over.
// Internal to src/platform/engine/chromium.
#pragma once

#include "platform/process/process.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quillmont::platform::cdp {

// How long a start waits for a browser that still holds the profile: one whose program has just
// ended lets go within a second or two; longer, something else holds it.
inline constexpr Millis kProfileHeldLimit { 10'000 };

// Waits until no running browser holds the profile in `folder`, at most `limit`, and logs once
// that it waits. Fails at once when the holder is on another computer (it cannot be watched from
// here), and at the limit when the holder runs on; the error says which browser process holds
// the profile and what started it. Blocks; any thread.
[[nodiscard]] std::expected<void, std::string> wait_for_free_profile(std::filesystem::path const& folder, Millis limit = kProfileHeldLimit);

}  // namespace quillmont::platform::cdp
