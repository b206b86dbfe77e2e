/*
 * Handles what the main window, the drop-down windows and the tray send on the UI thread, and ends
 * the process. Closing the main window only hides it and its tab views, and it shows a one-time
 * tray note whose flag is kept in the settings. Quitting first stops taking second starts and
 * stops updates. A running recording then delays the exit until a background save ends or
 * kQuitSaveLimit passes, whichever is first.
 */
#include "main/window_events.h"

#include "main/autostart_item.h"
#include "main/deep_links.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/single_instance.h"
#include "shared/settings.h"
#include "shared/toasts.h"
#include "shared/window_names.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"
#include "tabs/tools_menu.h"
#include "tools/recording.h"
#include "tools/screenshots.h"
#include "tools/tools.h"
#include "updates/updates.h"
#include "platform/log.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace quillmont {

namespace {

using platform::App;
using platform::WindowEvent;
using platform::WindowEventKind;

// Both drop-downs (the tabs menu and the tools list) go whenever the main window moves or a
// drop-down loses focus, so they never float away from the bar.
void hide_drop_downs(App& app)
{
    tabs::hide_tabs_menu(app);
    tabs::hide_tools(app);
}

// The tab views are hidden one by one before the window, so none stays shown on its own.
void close_main_window(App& app)
{
    hide_drop_downs(app);
    for (auto const& label : tabs::created_tab_views(app))
        app.hide_view(label);
    app.hide_window(shared::kMainWindow);

    // The flag is set inside the settings update and the toast is shown after it, so the note is
    // marked as shown even when showing it fails, and is never tried again.
    bool show_note = false;
    shared::update_settings(app, [&](shared::Settings& settings) {
        if (!settings.tray_note_shown) {
            settings.tray_note_shown = true;
            show_note = true;
        }
    });
    if (show_note)
        if (auto shown = shared::show_toast(app, kTrayNoteTitle, kTrayNoteBody, kTrayNoteTag, kTrayNoteLaunch); !shown)
            platform::log("the tray note was not shown: " + shown.error());
}

void toggle_autostart(App& app)
{
    // When the current state cannot be read, enabling is tried.
    auto enabled = platform::autostart_is_enabled(app);
    auto const switched = enabled && *enabled ? platform::autostart_disable(app) : platform::autostart_enable(app);
    if (!switched)
        platform::log("starting with the system was not switched: " + switched.error());
    // The state is read again after the attempt, so the tray check mark follows what the system
    // reports, even when switching failed.
    auto now = platform::autostart_is_enabled(app);
    if (app.state().has<AutostartItem>())
        if (auto const& item = app.state_of<AutostartItem>().item)
            item->set_checked(now && *now);
}

// The recording lives only in its page, which goes with the browser: it is stopped and handed
// to the portal first, as Stop does, and the loop ends once the portal has it or
// kQuitSaveLimit has passed, whichever comes first; the log says which.
void save_recording_then_exit(App& app, int code)
{
    // Both the save thread and the loop's timer call `end`; the shared flag lets only the first
    // one log and exit. It is shared-owned because both lambdas outlive this function.
    auto const ended = std::make_shared<std::atomic<bool>>(false);
    auto end = [&app, code, ended](std::string const& line) {
        if (ended->exchange(true))
            return;
        platform::log(line);
        app.exit(code);
    };
    auto const deadline = std::chrono::steady_clock::now() + tools::kQuitSaveLimit;
    app.spawn_background("qm-quit-recording", [&app, end, deadline] {
        auto saved = tools::save_recording_on_quit(app, deadline);
        end(saved ? "the running recording was saved on the way out: " + *saved : "the running recording was lost on the way out: " + saved.error());
    });
    app.loop().post_after(tools::kQuitSaveLimit, [end] {
        end("the running recording was lost on the way out: it was not saved within " + std::to_string(tools::kQuitSaveLimit.count()) + " s");
    });
}

}  // namespace

void on_window_event(App& app, WindowEvent& event)
{
    // Only these kinds of event of the main window are acted on; the rest, and every other window
    // except the two drop-downs, are ignored.
    if (event.window == shared::kMainWindow) {
        switch (event.kind) {
        case WindowEventKind::Resized:
            tabs::hide_tabs_menu(app);
            tabs::layout_views(app, event.bounds.width, event.bounds.height);
            tabs::render_bar(app);
            return;
        case WindowEventKind::Moved:
            hide_drop_downs(app);
            return;
        case WindowEventKind::CloseRequested:
            // Setting close_prevented stops raise_window_event from closing the window after this
            // handler returns; the window is hidden instead.
            event.close_prevented = true;
            close_main_window(app);
            return;
        case WindowEventKind::ScaleFactorChanged:
            tabs::layout_views(app, event.bounds.width, event.bounds.height);
            return;
        default:
            return;
        }
    }
    // A drop-down that loses focus (a click anywhere else) closes both drop-downs.
    if ((event.window == shared::kMenuWindow || event.window == shared::kToolsWindow) && event.kind == WindowEventKind::Focused && !event.focused)
        hide_drop_downs(app);
}

void on_tray_menu_event(App& app, std::string const& item_id)
{
    if (item_id == "open") {
        tabs::show_main_window(app);
    } else if (item_id == "quit") {
        exit_app(app, 0);
    } else if (item_id == "autostart") {
        toggle_autostart(app);
    } else if (item_id == "update") {
        // update_now runs on its own thread with a shared pointer to the Updates state, so the UI
        // thread never waits on it.
        platform::spawn_thread("qm-update-now", [updates = app.state().shared<updates::Updates>()] { updates::update_now(updates); });
    } else if (item_id == "claude_code") {
        handle_deep_link(app, kClaudeCodeLink);
    }
}

void on_tray_icon_event(App& app, platform::TrayIconEvent const& event)
{
    if (event.kind == platform::TrayIconEventKind::Click && event.button == platform::MouseButton::Left
        && event.button_state == platform::MouseButtonState::Up)
        tabs::show_main_window(app);
}

// The order matters: second starts stop first, then updates stop, then either the recording is
// saved or the loop quits at once with `code`.
void exit_app(App& app, int code)
{
    // First, so that a start made while this one ends waits for it rather than handing its
    // link to a program on its way out.
    platform::stop_taking_second_starts(app);
    if (app.state().has<updates::Updates>())
        app.state_of<updates::Updates>().stop();
    // With a recording running, the exit happens later, from save_recording_then_exit, and not
    // here.
    if (app.state().has<tools::Tools>() && tools::recording_runs(app)) {
        save_recording_then_exit(app, code);
        return;
    }
    app.exit(code);
}

}  // namespace quillmont
