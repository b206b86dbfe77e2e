// Command bodies that other parts of the program will provide. Until then each reads its
// arguments (so a page gets the same argument errors it will get later), checks its caller, and
// answers kNotAvailableText. This is the one list to shorten as the bodies arrive: move the
// body into its module and point its line in kCommands (main/commands.h) at it.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

inline constexpr char kNotAvailableText[] = "not available yet";

// Tasks on the worker pool.
void panel_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_piece_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_out_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_take_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_result_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_status_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_python_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_connect_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_remove_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont
