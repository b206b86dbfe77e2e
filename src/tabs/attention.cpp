#include "tabs/attention.h"

#include "platform/desktop/taskbar.h"
#include "platform/desktop/tray.h"
#include "shared/white_space.h"
#include "tabs/bar_state.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <array>
#include <charconv>

namespace quillmont::tabs {

std::string_view badge_png_1();
std::string_view badge_png_2();
std::string_view badge_png_3();
std::string_view badge_png_4();
std::string_view badge_png_5();
std::string_view badge_png_6();
std::string_view badge_png_7();
std::string_view badge_png_8();
std::string_view badge_png_9();
std::string_view badge_png_9plus();

std::uint32_t unread_from_title(std::string_view title)
{
    if (!title.starts_with('('))
        return 0;
    auto const close = title.find(')');
    if (close == std::string_view::npos)
        return 0;
    auto inner = shared::trim_white_space(title.substr(1, close - 1));
    while (inner.ends_with('+'))
        inner.remove_suffix(1);
    if (inner.starts_with('+'))
        inner.remove_prefix(1);
    if (inner.empty())
        return 0;
    std::uint32_t count { 0 };
    auto const [end, error] = std::from_chars(inner.data(), inner.data() + inner.size(), count);
    if (error != std::errc() || end != inner.data() + inner.size())
        return 0;
    return count;
}

std::string window_title_text(std::string_view page, std::string_view workspace)
{
    std::string text(page);
    if (!workspace.empty())
        text.append(kTitleSeparator).append(workspace);
    return text;
}

std::string attention_tooltip(std::uint32_t count)
{
    if (count == 0)
        return shared::kProductName;
    if (count == 1)
        return std::string(shared::kProductName) + ": 1 thing needs you";
    return std::string(shared::kProductName) + ": " + std::to_string(count) + " things need you";
}

Badge badge_for(std::uint32_t count)
{
    if (count == 0)
        return Badge::None;
    if (count >= 10)
        return Badge::NinePlus;
    return static_cast<Badge>(count);
}

std::optional<std::string_view> badge_png(Badge badge)
{
    switch (badge) {
    case Badge::None: return std::nullopt;
    case Badge::One: return badge_png_1();
    case Badge::Two: return badge_png_2();
    case Badge::Three: return badge_png_3();
    case Badge::Four: return badge_png_4();
    case Badge::Five: return badge_png_5();
    case Badge::Six: return badge_png_6();
    case Badge::Seven: return badge_png_7();
    case Badge::Eight: return badge_png_8();
    case Badge::Nine: return badge_png_9();
    case Badge::NinePlus: return badge_png_9plus();
    }
    return std::nullopt;
}

std::string badge_text(Badge badge)
{
    if (badge == Badge::None)
        return {};
    if (badge == Badge::NinePlus)
        return "9+";
    return std::to_string(static_cast<int>(badge));
}

void update_attention(platform::App& app)
{
    std::string title = shared::kProductName;
    std::uint32_t count { 0 };
    {
        auto tabs = lock_tabs(app);
        if (auto const* tab = tabs->find(tabs->active)) {
            auto const shown = display_tab(*tab);
            title = window_title_text(shown.page, shown.workspace);
            count = tab->unread;
        }
    }
    app.post_view_message([&app, title, count] {
        if (!app.window_by_label(shared::kMainWindow))
            return;
        app.set_window_title(shared::kMainWindow, title);
        auto const badge = badge_for(count);
        std::optional<platform::OverlayIcon> overlay;
        if (auto const png = badge_png(badge))
            if (auto picture = platform::decode_png(*png))
                overlay = platform::OverlayIcon { std::move(*picture), badge_text(badge) };
        // A picture that does not decode clears the badge rather than leave a stale count.
        (void)platform::set_taskbar_overlay(app, shared::kMainWindow, std::move(overlay));  // the next count tries again
        if (platform::tray_by_id(app, shared::kMainTray))
            (void)platform::set_tray_tooltip(app, shared::kMainTray, attention_tooltip(count));  // the next count tries again
    });
}

}  // namespace quillmont::tabs
