#include "main/dispatch.h"

#include "platform/app/threads.h"
#include "shared/job_texts.h"

namespace quillmont {

namespace {

void run_body(platform::App& app, CommandBody body, platform::CommandCall call, platform::CallerView const& caller)
{
    // A body may hand its call on and return before it is answered, so only a throw answers here;
    // the handle shares the call's answer channel, and an answer already given stands.
    auto kept = call.answer_handle();
    bool returned = false;
    platform::run_caught(call.name(), [&] {
        body(app, std::move(call), caller);
        returned = true;
    });
    if (!returned)
        kept.reply_error(shared::kStoppedPartWayText);
}

}  // namespace

bool dispatch_command(platform::App& app, platform::CommandCall call)
{
    auto const* command = find_command(call.name());
    if (!command)
        return false;
    run_command(app, *command, std::move(call));
    return true;
}

void run_command(platform::App& app, Command const& command, platform::CommandCall call)
{
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return;
    }
    if (command.run_on == RunOn::UiThread) {
        run_body(app, command.body, std::move(call), *caller);
        return;
    }
    // The task owns the call from here on and answers it; nothing waits for it.
    app.spawn_command_future([&app, body = command.body, call = std::move(call), caller = std::move(*caller)]() mutable {
        run_body(app, body, std::move(call), caller);
    });
}

}  // namespace quillmont
