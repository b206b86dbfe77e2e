// Every command-line switch the program knows, in one place.
#pragma once

namespace quillmont::switches {

// Start without showing the window (the start-with-Windows entry passes it).
inline constexpr char kHidden[] = "--hidden";
inline constexpr char kVersion[] = "--version";
// Development and tests: run on the in-memory engine instead of Chromium.
inline constexpr char kFakeEngine[] = "--fake-engine";
// Development and the sample run: answer the portal's origin from a folder of pages
// (`--serve-portal=tests/fixtures/portal`) instead of the network.
inline constexpr char kServePortal[] = "--serve-portal=";
// Development and tests: keep a description of the windows, tray and notifications (JSON) and a
// picture of the main window (PNG) up to date in these files.
inline constexpr char kDescribeTo[] = "--describe-to=";
inline constexpr char kPictureTo[] = "--picture-to=";
// Development: log each phase of the start with its time since the process started.
inline constexpr char kTraceStart[] = "--trace-start";

}  // namespace quillmont::switches
