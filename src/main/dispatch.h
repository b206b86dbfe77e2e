// The command handler: picks a command's body by its name.
#pragma once

#include "main/commands.h"
#include "platform/app/app.h"

namespace quillmont {

// UI thread. True when the name is one of the program's commands: the call is then answered now
// or later by its body. False leaves the call to the call layer's not-found answer.
bool dispatch_command(platform::App& app, platform::CommandCall call);

// UI thread. Runs one command's body where the command says. A body that throws before it has
// answered has its call answered with the lost-job text, so the page's promise always settles.
void run_command(platform::App& app, Command const& command, platform::CommandCall call);

}  // namespace quillmont
