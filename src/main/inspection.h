// What the program would show a person, written to files for a newcomer and for tests, since
// this build has no screen: a description of the windows, views, tray and notifications (JSON),
// and the picture of the main window (PNG). Both are refreshed while the program runs.
#pragma once

#include "platform/app/app.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace quillmont {

struct InspectionOptions {
    std::optional<std::filesystem::path> description;  // --describe-to=FILE
    std::optional<std::filesystem::path> picture;      // --picture-to=FILE
};

// How long the description waits for the UI loop before it asks again.
inline constexpr std::chrono::seconds kDescriptionWait { 5 };

// UI thread: the model as a person would see it.
platform::Json describe_program(platform::App& app);

// Starts the thread that keeps the files fresh; nothing when no file was asked for.
void start_inspection(platform::App& app, InspectionOptions const& options);

}  // namespace quillmont
