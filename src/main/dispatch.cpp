#include "main/dispatch.h"

#include "main/commands.h"

namespace quillmont {

bool dispatch_command(platform::App& app, platform::CommandCall call)
{
    auto const* command = find_command(call.name());
    if (!command)
        return false;
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return true;
    }
    if (command->run_on == RunOn::UiThread) {
        command->body(app, std::move(call), *caller);
        return true;
    }
    // The task owns the call from here on and answers it; nothing waits for it.
    app.spawn_command_future([&app, body = command->body, call = std::move(call), caller = std::move(*caller)]() mutable {
        body(app, std::move(call), caller);
    });
    return true;
}

}  // namespace quillmont
