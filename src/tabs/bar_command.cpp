#include "platform/app/threads.h"
#include "shared/caller_checks.h"
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/address_entry.h"
#include "tabs/bar_key.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/pending_actions.h"
#include "tabs/tab_commands.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_views.h"
#include "tabs/tools_menu.h"
#include "tools/screenshots.h"
#include "platform/overloaded.h"

namespace quillmont::tabs {

namespace {

using Answer = std::expected<platform::AnswerJson, std::string>;

Answer done() { return platform::AnswerJson(nullptr); }

// The window buttons and the bar's empty space. The window calls' own failures are ignored.
Answer window_action(platform::App& app, std::string const& op)
{
    if (op == "drag") {
        app.post_view_message([&app] { start_window_drag(app); });
    } else if (op == "close") {
        // A close request, as the system's close button makes one; the window events decide
        // whether the window hides or closes.
        app.raise_window_event({ .window = shared::kMainWindow, .kind = platform::WindowEventKind::CloseRequested });
    } else if (op == "minimize") {
        app.post_view_message([&app] { app.set_window_minimised(shared::kMainWindow, true); });
    } else if (op == "maximize") {
        app.post_view_message([&app] {
            auto const main = app.window_by_label(shared::kMainWindow);
            app.set_window_maximised(shared::kMainWindow, !(main && main->maximised));
        });
        // A real frame reports the new size as a resize event, which renders the bar; the
        // stand-in desktop reports none, so the button's look is pushed from here.
        app.post_view_message([&app] { render_bar(app); });
    } else {
        return std::unexpected(std::string(kUnknownWindowAction));
    }
    return done();
}

}  // namespace

Answer run_bar_action(platform::App& app, std::string const& caller, BarAction const& action)
{
    // A click in a drop-down closes it before its action runs; asking for the state does not.
    bool const is_state = std::holds_alternative<bar::State>(action);
    if (caller == shared::kToolsWindow && !is_state && !std::holds_alternative<bar::Tool>(action))
        hide_tools(app);
    if (caller == shared::kMenuWindow && !is_state)
        hide_tabs_menu(app);

    return std::visit(platform::Overloaded {
        [&](bar::State const&) -> Answer { return bar_view_value(build_bar_view(app, main_is_maximized(app))); },
        [&](bar::New const&) -> Answer { bar_key(app, "new"); return done(); },
        [&](bar::NewWeb const&) -> Answer { spawn_web_tab(app); return done(); },
        [&](bar::Select const& select) -> Answer { activate_tab(app, select.id); return done(); },
        [&](bar::CloseTab const& close) -> Answer { close_tab(app, close.id); return done(); },
        [&](bar::Move const& move) -> Answer { move_tab(app, move.id, move.to); return done(); },
        [&](bar::Key const& key) -> Answer { bar_key(app, key.key); return done(); },
        [&](bar::Search const&) -> Answer { eval_in_active_tab(app, kOpenSearchScript); return done(); },
        [&](bar::TabMenu const& menu) -> Answer { tab_context_menu(app, menu.id); return done(); },
        [&](bar::Answer const&) -> Answer { answer_call(app, true); return done(); },
        [&](bar::ShowCall const&) -> Answer { answer_call(app, false); return done(); },
        [&](bar::Menu const& menu) -> Answer { open_tabs_menu(app, menu.x); return done(); },
        [&](bar::HideMenu const&) -> Answer {
            hide_tabs_menu(app);
            hide_tools(app);
            return done();
        },
        [&](bar::Tools const& tools) -> Answer { open_tools(app, tools.right); return done(); },
        [&](bar::Tool const& tool) -> Answer {
            if (tool.tool != "screenshot" && tool.tool != "record" && tool.tool != "stop")
                return std::unexpected(std::string(kUnknownTool));
            tools::spawn_tool(app, tool.tool, tool.mode);
            return done();
        },
        [&](bar::Side const& side) -> Answer { side::set_side_shown(app, side.open); return done(); },
        [&](bar::Go const& go) -> Answer {
            // The command answers before the address loads.
            app.spawn_background("address entry", [&app, text = go.text] { go_to_address(app, text); });
            return done();
        },
        [&](bar::CopyLink const&) -> Answer { copy_link(app); return done(); },
        [&](bar::Window const& window) -> Answer { return window_action(app, window.op); },
    }, action);
}

void bar_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller)
{
    shared::read_check_run(call, caller, shared::require_title_bar, [&] { return read_action(call, read_bar_action); }, [&](BarAction const& action) {
        if (!app.window_by_label(shared::kMainWindow)) {
            call.reply_error(kNoMainWindow);
            return;
        }
        call.reply_invoke(run_bar_action(app, caller.label, action));
    });
}

}  // namespace quillmont::tabs
