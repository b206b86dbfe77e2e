// The main window's tiling: the title bar across the top, the address bar under it while the
// active tab is a web site, the active tab's view filling the rest and the side panel on the right
// edge while it is open. Also the "Open tabs" drop-down (window `menu`) and the record of when a
// drop-down last closed, so the click that closed it does not open it again at once.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "shared/window_names.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quillmont::tabs {

inline constexpr int kSideBaseWidth = 400;
inline constexpr int kMenuWidth = 340;
inline constexpr int kMenuRowHeight = 52;
inline constexpr int kMenuExtraHeight = 56;
inline constexpr int kMenuTop = 40;
inline constexpr int kMenuMargin = 8;
inline constexpr std::size_t kMenuMaxRows = 7;
inline constexpr platform::Millis kMenuReopenGuard { 350 };

// Logical pixels times the scale, rounded half away from zero, never below 0.
int to_physical(double logical, double scale);

// For each drop-down window (`menu`, `tools`), when it was last hidden while shown.
struct MenuClosed {
    std::mutex mutex;
    std::map<std::string, platform::SteadyTime> hidden;
};

struct LayoutInput {
    int width { 0 };   // client area, physical pixels
    int height { 0 };
    double scale { 1.0 };
    std::uint32_t side_fraction { 0 };  // per mille
    bool side_animating { false };
    bool site { false };  // the active tab is a web site
};

struct LayoutPlan {
    platform::Rect bar;
    platform::Rect nav;
    platform::Rect side;
    platform::Rect tab;  // every tab view, shown or hidden
    bool nav_shown { false };
    std::optional<bool> side_shown;  // none: leave it as it is (sliding closed)
};

// None for a minimized window (no width or no height).
std::optional<LayoutPlan> plan_layout(LayoutInput const& input);
// The bounds of one child view of `main`, by its label.
platform::Rect placement_for(LayoutPlan const& plan, std::string const& label);

// Any thread: sets the bounds of every child view of `main` (one posted request each) and shows or
// hides `nav` and `side`.
void layout_views(platform::App& app, int width, int height);
// Any thread: layout_views with the window's current client size; nothing without a window.
void relayout_main(platform::App& app);

// The drop-down's size in logical pixels for a number of tabs.
platform::Rect menu_size(std::size_t tab_count);
// The drop-down's left edge in logical pixels, kept inside the main window.
double menu_left(double x, double main_width_logical);

// A drop-down window under the title bar: borderless, above the other windows, not resizable,
// not in the taskbar, holding one built-in page under its own label.
struct DropDown {
    std::string label;
    std::string title;
    std::string page;
    int width { 0 };  // logical pixels, until it is placed
    int height { 0 };
};
// UI thread: builds the drop-down hidden on first use; it is then only hidden and shown. False
// when it cannot be built.
bool ensure_drop_down(platform::App& app, DropDown const& drop_down, double scale);
// Any thread: hides the drop-down when it exists, recording the time when it was shown.
void hide_drop_down(platform::App& app, std::string const& label);

// Any thread: opens the drop-down under the title bar at x, or hides it when it is shown.
void open_tabs_menu(platform::App& app, double x);
// Any thread: hides the drop-down when it exists, recording the time.
void hide_tabs_menu(platform::App& app);
// UI thread: records now for the window when it exists and is shown.
void note_menu_closed(platform::App& app, std::string const& label);
// Any thread: the window was recorded as closed less than 350 ms ago.
bool closed_recently(platform::App& app, std::string const& label);

}  // namespace quillmont::tabs
