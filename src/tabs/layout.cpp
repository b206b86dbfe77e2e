/*
 * Tiles the main window's child views and runs the "Open tabs" drop-down window. plan_layout turns
 * the client size, scale, side panel fraction and whether the active tab is a site into
 * rectangles. layout_views reads that input from shared state and posts one bounds request per
 * view, then one show/hide request. open_tabs_menu posts open_menu_now, which builds the drop-down
 * on first use, toggles it, sizes it by tab count and places it under the bar. note_menu_closed
 * and closed_recently share the MenuClosed map under its mutex, so the click that hid the menu
 * does not reopen it.
 */
#include "tabs/layout.h"

#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/bar_state.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <algorithm>
#include <cmath>

namespace quillmont::tabs {
namespace {

// Both sizes are clamped to at least 1, so a nav of height 0 (a portal tab) or a side of width 0
// still gets a usable rectangle; height 0 becomes 1.
platform::Rect at_least_one(platform::Rect rect)
{
    rect.width = std::max(rect.width, 1);
    rect.height = std::max(rect.height, 1);
    return rect;
}

}  // namespace

// For example, 36 logical pixels at scale 1.25 gives round(45.0) = 45; a negative product clamps
// to 0.
int to_physical(double logical, double scale)
{
    // std::round rounds half away from zero.
    return std::max(0, static_cast<int>(std::round(logical * scale)));
}

std::optional<LayoutPlan> plan_layout(LayoutInput const& input)
{
    int const w = input.width;
    int const h = input.height;
    if (w <= 0 || h <= 0)
        return std::nullopt;
    double const s = input.scale;
    // The bar height and base width are capped by the window itself, so a tiny window never gets a
    // bar taller than it is.
    int const bar = std::min(h, to_physical(shared::kBarHeight, s));
    int const base = std::min(w, to_physical(kSideBaseWidth, s));
    // The panel shows only when the window is at least twice the base width; at scale 1.0 the base
    // is 400, so a 799-pixel window hides it whatever the fraction.
    bool const side_on = input.side_fraction > 0 && w >= 2 * base;
    // The fraction is per mille of the already scaled base, so the scale here is 1.0; fraction 500
    // with base 500 gives 250 pixels. plan.side keeps the full base width from w - shown_side, so
    // part of it lies past the right edge while it slides.
    int const shown_side = side_on ? to_physical(input.side_fraction / 1000.0 * base, 1.0) : 0;
    // A portal tab gets no nav height; for a site it is capped by what is left under the bar.
    int const nav = input.site ? std::min(h - bar, to_physical(shared::kNavHeight, s)) : 0;

    LayoutPlan plan;
    plan.bar = at_least_one({ 0, 0, w, bar });
    plan.nav = at_least_one({ 0, bar, w - shown_side, nav });
    plan.side = at_least_one({ w - shown_side, bar, base, h - bar });
    plan.tab = at_least_one({ 0, bar + nav, w - shown_side, h - bar - nav });
    plan.nav_shown = nav > 0;
    // When the side is off but still animating, side_shown stays empty, so the side view is left
    // as it is until the slide ends.
    if (side_on)
        plan.side_shown = true;
    else if (!input.side_animating)
        plan.side_shown = false;
    return plan;
}

platform::Rect placement_for(LayoutPlan const& plan, std::string const& label)
{
    // Any label not matched here, including every tab view, gets the tab rectangle.
    if (label == shared::kBarView)
        return plan.bar;
    if (label == shared::kNavView)
        return plan.nav;
    if (label == shared::kSideView)
        return plan.side;
    return plan.tab;
}

void layout_views(platform::App& app, int width, int height)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    if (!main)
        return;
    // A non-positive scale factor falls back to 1.0, so to_physical does not collapse every size
    // to 0.
    LayoutInput input { .width = width, .height = height, .scale = main->scale_factor > 0 ? main->scale_factor : 1.0 };
    {
        auto& side = side::lock_side(app);
        input.side_fraction = side.fraction.load();
        input.side_animating = side.animating.load();
    }
    input.site = active_tab_is_site(app);
    auto const plan = plan_layout(input);
    // With zero width or height, every view keeps its previous bounds.
    if (!plan)
        return;
    // Hidden tab views get the active one's bounds too, so switching tabs needs no layout.
    for (auto const& label : main->views) {
        auto const bounds = placement_for(*plan, label);
        // label and bounds are captured by value because the request runs later, after this loop's
        // locals are gone.
        app.post_view_message([&app, label, bounds] { app.set_view_bounds(label, bounds); });
    }
    // Showing and hiding is one separate request; the side view is touched only when the plan
    // holds a value for it.
    app.post_view_message([&app, nav_shown = plan->nav_shown, side_shown = plan->side_shown] {
        nav_shown ? app.show_view(shared::kNavView) : app.hide_view(shared::kNavView);
        if (side_shown)
            *side_shown ? app.show_view(shared::kSideView) : app.hide_view(shared::kSideView);
    });
    // The undecorated window's resize borders are native children on Windows that the views must
    // not cover; this platform draws no borders, so there is nothing to raise.
}

void relayout_main(platform::App& app)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    if (!main)
        return;
    layout_views(app, main->bounds.width, main->bounds.height);
}

platform::Rect menu_size(std::size_t tab_count)
{
    // Rows stop at kMenuMaxRows: 3 tabs give 3*52+56 = 212 logical pixels, and 20 tabs give
    // 7*52+56 = 420.
    auto const rows = static_cast<int>(std::min(tab_count, kMenuMaxRows));
    return { 0, 0, kMenuWidth, rows * kMenuRowHeight + kMenuExtraHeight };
}

double menu_left(double x, double main_width_logical)
{
    // Keeps the right edge a margin inside the window; with width 1000 and x 900, left is min(900,
    // 1000-348) = 652, and it is never below 8.
    double left = std::min(x, main_width_logical - (kMenuWidth + kMenuMargin));
    // A NaN x gives NaN here and ends at kMenuMargin; a NaN width alone leaves x unchanged.
    if (std::isnan(left))
        left = x;
    return std::isnan(left) ? kMenuMargin : std::max(left, static_cast<double>(kMenuMargin));
}

bool ensure_drop_down(platform::App& app, DropDown const& drop_down, double scale)
{
    // An existing window is reused as it is; its size and page are set only when it is created.
    if (app.window_by_label(drop_down.label))
        return true;
    int const width = to_physical(drop_down.width, scale);
    int const height = to_physical(drop_down.height, scale);
    auto built = app.create_window({
        .label = drop_down.label,
        .title = drop_down.title,
        .width = width,
        .height = height,
        .decorations = false,
        .visible = false,
        .resizable = false,
        .always_on_top = true,
        .skip_taskbar = true,
    });
    if (!built)
        return false;
    // When the page cannot be built, the empty window is closed, so the next call tries again from
    // the start.
    auto page = app.build_child_view(drop_down.label, { .label = drop_down.label, .url = drop_down.page, .bounds = { 0, 0, width, height } });
    if (!page) {
        app.close_window(drop_down.label);
        return false;
    }
    return true;
}

void hide_drop_down(platform::App& app, std::string const& label)
{
    auto hide = [&app, label] {
        if (!app.window_by_label(label))
            return;
        // This is recorded before hiding, because note_menu_closed records only a window that is
        // still visible.
        note_menu_closed(app, label);
        app.hide_window(label);
    };
    // On the UI thread it runs in place; from any other thread it is posted.
    if (app.loop().is_ui_thread())
        hide();
    else
        app.post_view_message(hide);
}

namespace {

void open_menu_now(platform::App& app, double x)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    // A menu closed less than kMenuReopenGuard ago is not reopened.
    if (!main || closed_recently(app, shared::kMenuWindow))
        return;
    double const scale = main->scale_factor > 0 ? main->scale_factor : 1.0;
    // The height of 120 is used only at creation; the real size is set below from the tab count.
    if (!ensure_drop_down(app, { .label = shared::kMenuWindow, .title = "Open tabs", .page = "menu.html", .width = kMenuWidth, .height = 120 }, scale))
        return;
    // A visible menu means this is the second click, so it hides instead.
    if (auto menu = app.window_by_label(shared::kMenuWindow); menu && menu->visible) {
        // The second click on the tabs button closes the drop-down.
        hide_tabs_menu(app);
        return;
    }
    std::size_t count;
    {
        // The tab count is read under the tabs lock, which is released before any window call.
        auto tabs = lock_tabs(app);
        count = tabs->tabs.size();
    }
    // Falls back to 1360 logical pixels when the main width is unknown.
    double const main_width = main->bounds.width > 0 ? main->bounds.width / scale : 1360.0;
    auto const size = menu_size(count);
    // The logical offset is converted to physical pixels and added to the main window's screen
    // position.
    int const left = main->bounds.x + to_physical(menu_left(x, main_width), scale);
    int const top = main->bounds.y + to_physical(kMenuTop, scale);
    platform::Rect const bounds { left, top, to_physical(size.width, scale), to_physical(size.height, scale) };
    app.set_window_bounds(shared::kMenuWindow, bounds);
    app.set_view_bounds(shared::kMenuWindow, { 0, 0, bounds.width, bounds.height });
    render_bar(app);
    app.show_window(shared::kMenuWindow);
    app.focus_window(shared::kMenuWindow);
}

}  // namespace

void open_tabs_menu(platform::App& app, double x)
{
    // Always posted, so the work runs on the UI thread whichever thread calls.
    app.post_view_message([&app, x] { open_menu_now(app, x); });
}

void hide_tabs_menu(platform::App& app)
{
    hide_drop_down(app, shared::kMenuWindow);
}

void note_menu_closed(platform::App& app, std::string const& label)
{
    auto const window = app.window_by_label(label);
    if (!window || !window->visible)
        return;
    auto& closed = app.state_of<MenuClosed>();
    std::lock_guard lock(closed.mutex);
    closed.hidden[label] = app.clock().now();
}

bool closed_recently(platform::App& app, std::string const& label)
{
    auto& closed = app.state_of<MenuClosed>();
    std::lock_guard lock(closed.mutex);
    auto it = closed.hidden.find(label);
    // True only when a time is recorded and less than 350 ms has passed: a menu hidden at t reads
    // true at t+200 ms and false at t+400 ms.
    return it != closed.hidden.end() && app.clock().now() - it->second < kMenuReopenGuard;
}

}  // namespace quillmont::tabs
