// Events of the program's windows and of its tray icon. The main window never closes: closing it
// hides it and the program lives on in the tray.
#pragma once

#include "platform/app/app.h"
#include "platform/desktop/tray.h"

#include <string>

namespace quillmont {

// The one-time note shown the first time the main window is closed.
inline constexpr char kTrayNoteTitle[] = "Quillmont is still running";
inline constexpr char kTrayNoteBody[] = "Calls and alerts keep reaching you. To close it fully, right-click the Quillmont icon near "
                                        "the clock (click the small arrow there if you cannot see it) and choose Quit Quillmont.";
inline constexpr char kTrayNoteTag[] = "tray-note";
inline constexpr char kTrayNoteLaunch[] = "quillmont://open?path=%2F";
inline constexpr char kClaudeCodeLink[] = "quillmont://open?path=%2Fsettings%2Fclaude-code";

// UI thread, for every event of every window.
void on_window_event(platform::App& app, platform::WindowEvent& event);
// UI thread: an item of the tray menu was chosen.
void on_tray_menu_event(platform::App& app, std::string const& item_id);
// UI thread: a mouse event on the tray icon.
void on_tray_icon_event(platform::App& app, platform::TrayIconEvent const& event);

// Ends the process with `code`; nothing is saved first.
void exit_app(platform::App& app, int code);

}  // namespace quillmont
