#include "main/dispatch.h"

#include "main/alerts/alerts.h"
#include "kit/commands.h"
#include "main/pending_commands.h"
#include "main/shared/address_rules.h"
#include "main/shared/caller_checks.h"
#include "main/window_events.h"
#include "signin/listener.h"
#include "tabs/start_path.h"
#include "tabs/tab_commands.h"
#include "tabs/tab_target.h"
#include "tabs/tab_views.h"

#include <string_view>

namespace quillmont {

namespace {

using platform::App;
using platform::CommandCall;
using Body = void (*)(App&, CommandCall);

bool run_now(App& app, CommandCall call, Body body)
{
    body(app, std::move(call));
    return true;
}

// The task owns the call from here on and answers it; nothing waits for it.
bool run_as_task(App& app, CommandCall call, Body body)
{
    app.spawn_command_future([&app, call = std::move(call), body]() mutable { body(app, std::move(call)); });
    return true;
}

// Brings the main window forward and flashes it for a ringing call, or withdraws the flash.
void attention_command(App& app, CommandCall call)
{
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return;
    }
    auto kind = call.text_arg("kind");
    if (!kind) {
        call.reply_error(kind.error());
        return;
    }
    if (auto checked = require_portal(*caller); !checked) {
        call.reply_error(checked.error());
        return;
    }
    auto const window = app.window_of_view(caller->label).value_or(caller->window);
    if (*kind == "incoming_call") {
        tabs::show_main_window(app);
        app.request_window_attention(window, platform::AttentionKind::Critical);
    } else if (*kind == "clear") {
        app.request_window_attention(window, platform::AttentionKind::None);
    } else {
        call.reply_error("unknown kind");
        return;
    }
    call.reply(nullptr);
}

// The address the opening page in the calling tab view is to load. The entry stays: the page may
// ask again after a failed load.
void start_path_command(App& app, CommandCall call)
{
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return;
    }
    auto const target = start_path_target(app.state_of<StartPath>(), caller->label).value_or("/");
    auto address = tabs::parse_tab_target(target);
    if (!address)
        address = portal_url_for_path("/");
    call.reply(address ? platform::Json(address->href()) : platform::Json(nullptr));
}

}  // namespace

// Chooses by length first, then compares with the few names of that length.
bool dispatch_command(App& app, CommandCall call)
{
    std::string_view const name = call.name();
    switch (name.size()) {
    case 3:
        if (name == "bar")
            return run_as_task(app, std::move(call), tabs::bar_command);
        if (name == "tab")
            return run_as_task(app, std::move(call), tabs::tab_command);
        return false;
    case 5:
        if (name == "panel")
            return run_as_task(app, std::move(call), panel_command);
        return false;
    case 6:
        if (name == "notify")
            return run_now(app, std::move(call), notify_command);
        return false;
    case 7:
        if (name == "capture")
            return run_as_task(app, std::move(call), capture_command);
        return false;
    case 9:
        if (name == "attention")
            return run_now(app, std::move(call), attention_command);
        return false;
    case 10:
        if (name == "start_path")
            return run_now(app, std::move(call), start_path_command);
        if (name == "kit_status")
            return run_as_task(app, std::move(call), kit::kit_status_command);
        if (name == "kit_remove")
            return run_as_task(app, std::move(call), kit::kit_remove_command);
        return false;
    case 11:
        if (name == "kit_install")
            return run_as_task(app, std::move(call), kit::kit_install_command);
        if (name == "kit_connect")
            return run_as_task(app, std::move(call), kit::kit_connect_command);
        if (name == "capture_out")
            return run_as_task(app, std::move(call), capture_out_command);
        return false;
    case 12:
        if (name == "capture_take")
            return run_as_task(app, std::move(call), capture_take_command);
        return false;
    case 13:
        if (name == "return_listen")
            return run_now(app, std::move(call), signin::return_listen_command);
        if (name == "capture_piece")
            return run_as_task(app, std::move(call), capture_piece_command);
        return false;
    case 14:
        if (name == "sign_in_listen")
            return run_now(app, std::move(call), signin::sign_in_listen_command);
        if (name == "capture_result")
            return run_as_task(app, std::move(call), capture_result_command);
        return false;
    case 18:
        if (name == "kit_install_python")
            return run_as_task(app, std::move(call), kit::kit_install_python_command);
        return false;
    default:
        return false;
    }
}

}  // namespace quillmont
