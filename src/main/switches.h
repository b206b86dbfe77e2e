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
// Print what --help says below and end, starting nothing.
inline constexpr char kHelp[] = "--help";

// What --help says of each switch: its name, the value it takes after its "=", and what it does.
struct SwitchHelp {
    char const* name;
    char const* value;
    char const* does;
};
inline constexpr SwitchHelp kSwitchHelp[] = {
    { kHidden, "", "start without showing the window" },
    { kVersion, "", "print the version and end" },
    { kHelp, "", "print this and end" },
    { kFakeEngine, "", "development: run without a browser, on the in-memory engine" },
    { kServePortal, "FOLDER", "development: answer the portal's origin from a folder of pages" },
    { kDescribeTo, "FILE", "development: keep a JSON description of the windows, views, tray menu and notifications in FILE" },
    { kPictureTo, "FILE", "development: keep a PNG of the main window in FILE" },
    { kTraceStart, "", "development: log each phase of the start with its time since the process started" },
};
// The environment the program reads, for --help.
inline constexpr char kEnvironmentHelp[] = "QM_HOME=DIR  keep every file the program writes under DIR";

}  // namespace quillmont::switches
