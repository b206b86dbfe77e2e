#include "tabs/tools_menu.h"

#include "shared/window_names.h"
#include "tabs/bar_state.h"
#include "tabs/layout.h"
#include "tabs/tab_views.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmont::tabs {

namespace {

constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();

// A physical offset: rounded half away from zero, within 32 bits, 0 for what is not a number.
std::int64_t offset(double logical, double scale)
{
    double const value = std::round(logical * scale);
    return std::isnan(value) ? 0 : static_cast<std::int64_t>(std::clamp(value, kInt32Min, kInt32Max));
}

int add_clamped(int base, std::int64_t by)
{
    return static_cast<int>(std::clamp(static_cast<std::int64_t>(base) + by, static_cast<std::int64_t>(kInt32Min),
        static_cast<std::int64_t>(kInt32Max)));
}

// UI thread.
void open_tools_now(platform::App& app, double right)
{
    auto const main = app.window_by_label(shared::kMainWindow);
    if (!main || closed_recently(app, shared::kToolsWindow))
        return;
    double const scale = main->scale_factor > 0 && std::isfinite(main->scale_factor) ? main->scale_factor : 1.0;
    if (!ensure_drop_down(app, { .label = shared::kToolsWindow, .title = "Extensions", .page = "tools.html", .width = kToolsWidth, .height = kToolsHeight }, scale))
        return;
    if (auto tools = app.window_by_label(shared::kToolsWindow); tools && tools->visible) {
        // The second click on the Extensions button closes the drop-down.
        hide_tools(app);
        return;
    }
    auto const bounds = tools_placement(main->bounds.x, main->bounds.y, scale, right);
    app.set_window_bounds(shared::kToolsWindow, bounds);
    app.set_view_bounds(shared::kToolsWindow, { 0, 0, bounds.width, bounds.height });
    // The list shows whether a recording runs before it appears.
    render_bar(app);
    app.show_window(shared::kToolsWindow);
    app.focus_window(shared::kToolsWindow);
}

}  // namespace

platform::Rect tools_placement(int main_x, int main_y, double scale, double right)
{
    // fmax takes 8 for a `right` that is not a number.
    double const left = std::fmax(right - kToolsWidth, kMenuMargin);
    return platform::Rect {
        .x = add_clamped(main_x, offset(left, scale)),
        .y = add_clamped(main_y, offset(kMenuTop, scale)),
        .width = to_physical(kToolsWidth, scale),
        .height = to_physical(kToolsHeight, scale),
    };
}

void open_tools(platform::App& app, double right)
{
    app.post_view_message([&app, right] { open_tools_now(app, right); });
}

void hide_tools(platform::App& app)
{
    hide_drop_down(app, shared::kToolsWindow);
}

}  // namespace quillmont::tabs
