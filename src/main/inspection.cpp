/*
 * Builds a JSON account of what a person would see and keeps it written to a file from a
 * background thread. The account covers each window with its views, badge and bounds, the main
 * tray's tooltip and menu, the last context menu, the notifications shown and the clipboard.
 * describe_program reads the App's model and is run on the UI thread through post_and_wait.
 * start_inspection's thread asks for it once a round, draws the main window to a PNG every eighth
 * round, and stops once the App's loop has quit.
 */
#include "main/inspection.h"

#include "platform/app/display.h"
#include "platform/app/threads.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/taskbar.h"
#include "platform/desktop/toast.h"
#include "platform/desktop/tray.h"
#include "platform/log.h"
#include "shared/window_names.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace quillmont {

using platform::Json;

Json describe_program(platform::App& app)
{
    Json windows = Json::array();
    for (auto const& label : app.window_labels()) {
        auto window = app.window_by_label(label);
        // A label whose window or view is gone by the time it is looked up is skipped, not
        // described as empty.
        if (!window)
            continue;
        Json views = Json::array();
        for (auto const& view_label : window->views) {
            auto view = app.view_by_label(view_label);
            if (!view)
                continue;
            // Bounds are written as a four-number array in the order x, y, width, height.
            views.push_back({ { "label", view->label }, { "url", view->url }, { "title", view->title }, { "visible", view->visible },
                { "bounds", { view->bounds.x, view->bounds.y, view->bounds.width, view->bounds.height } } });
        }
        // The badge is the taskbar overlay's description, or null when the window has no overlay.
        auto const overlay = platform::taskbar_overlay(app, label);
        windows.push_back({ { "label", label }, { "title", window->options.title }, { "visible", window->visible },
            { "badge", overlay ? Json(overlay->description) : Json(nullptr) },
            { "focused", window->focused }, { "minimised", window->minimised },
            { "bounds", { window->bounds.x, window->bounds.y, window->bounds.width, window->bounds.height } },
            { "views", std::move(views) } });
    }
    // Stays null when the main tray does not exist, so a missing tray reads differently from a
    // tray whose menu is empty.
    Json tray = nullptr;
    if (auto state = platform::tray_by_id(app, shared::kMainTray)) {
        Json items = Json::array();
        if (state->menu)
            for (auto const& item : state->menu->items) {
                if (item->kind() == platform::MenuItemKind::Separator) {
                    items.push_back("—");
                    continue;
                }
                auto text = item->text();
                // A check item carries its state in its text, as "[x] " or "[ ] " before it.
                if (item->kind() == platform::MenuItemKind::Check)
                    text = (item->is_checked() ? "[x] " : "[ ] ") + text;
                items.push_back(text);
            }
        tray = { { "tooltip", state->tooltip }, { "menu", std::move(items) } };
    }
    // The last context menu popped up, item by item; a disabled item is shown in brackets.
    Json popup = nullptr;
    // Only the most recent popup is described, and only when it had a menu; otherwise context_menu
    // stays null.
    if (auto const shown = platform::popups_shown(app); !shown.empty() && shown.back().menu) {
        popup = Json::array();
        for (auto const& item : shown.back().menu->items) {
            if (item->kind() == platform::MenuItemKind::Separator)
                popup.push_back("—");
            else
                popup.push_back(item->is_enabled() ? item->text() : "(" + item->text() + ")");
        }
    }
    Json toasts = Json::array();
    for (auto const& toast : platform::toast_sink(app).shown()) {
        auto texts = platform::toast_texts(toast.xml);
        // A toast without a tag gets an empty string rather than null.
        toasts.push_back({ { "title", texts.title }, { "body", texts.body }, { "tag", toast.tag.value_or("") } });
    }
    // What a paste would give: a picture by its size, a text as it is.
    Json clipboard = nullptr;
    // A picture on the clipboard wins over text; with neither, clipboard stays null.
    if (auto image = platform::clipboard(app).image())
        clipboard = { { "picture", std::to_string(image->width) + " x " + std::to_string(image->height) } };
    else if (auto text = platform::clipboard(app).text())
        clipboard = { { "text", *text } };
    return { { "windows", std::move(windows) }, { "tray", std::move(tray) }, { "context_menu", std::move(popup) },
        { "notifications", std::move(toasts) }, { "clipboard", std::move(clipboard) } };
}

void start_inspection(platform::App& app, InspectionOptions const& options)
{
    // With neither file asked for, no thread is started at all.
    if (!options.description && !options.picture)
        return;
    // The options are captured by copy, but the App by reference, so the App must outlive this
    // thread.
    app.spawn_background("qm-inspection", [&app, options] {
        using namespace std::chrono_literals;
        for (int round = 0; !app.loop().has_quit(); ++round) {
            if (options.description) {
                // None when the loop has ended, or when it is still busy (a long start, a loaded
                // machine): then it is asked again, so the file comes once the loop answers.
                auto described = app.post_and_wait<Json>([&app] { return describe_program(app); }, kDescriptionWait);
                // Skipping here also skips this round's picture and pause, while the round number
                // still goes up.
                if (!described)
                    continue;
                // The whole file is rewritten each round, indented two spaces per level.
                if (auto written = platform::write_file_whole(*options.description, described->dump(2)); !written)
                    platform::log("the description of the program was not written: " + written.error());
            }
            // Drawing takes a screenshot of every view: once every two seconds is plenty, and the
            // first waits until the pages have had their first paint.
            if (options.picture && round % 8 == 7)
                if (auto drawn = platform::write_window_png(app, shared::kMainWindow, *options.picture); !drawn)
                    platform::log("the picture of the main window was not drawn: " + drawn.error());
            // With this pause, round 7 comes about 1.75 s in and later pictures about every 2 s,
            // plus the time each round's own work takes.
            std::this_thread::sleep_for(250ms);
        }
    });
}

}  // namespace quillmont
