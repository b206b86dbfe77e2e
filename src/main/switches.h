// Every command-line switch the program knows, in one place.
#pragma once

namespace quillmont::switches {

// Start without showing the window (the start-with-Windows entry passes it).
inline constexpr char kHidden[] = "--hidden";
inline constexpr char kVersion[] = "--version";
// Development and tests: run on the in-memory engine instead of Chromium.
inline constexpr char kFakeEngine[] = "--fake-engine";

}  // namespace quillmont::switches
