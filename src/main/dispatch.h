// The command handler: picks a command's body by its name.
#pragma once

#include "platform/app/app.h"

namespace quillmont {

// UI thread. True when the name is one of the program's commands: the call is then answered now
// or later by its body. False leaves the call to the call layer's not-found answer.
bool dispatch_command(platform::App& app, platform::CommandCall call);

}  // namespace quillmont
