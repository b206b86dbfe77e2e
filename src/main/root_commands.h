// Command bodies that belong to the composition root: they reach across the main window and the
// tab views rather than into one module.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

// Brings the main window forward and flashes it for a ringing call, or withdraws the flash.
void attention_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
// The address the opening page in the calling tab view is to load.
void start_path_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont
