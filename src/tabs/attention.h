// What the person sees of the active tab outside the pages: the main window's title, a number
// badge on the taskbar button and the notification-area icon's tooltip. Only the active tab
// counts; the title bar shows every tab's count itself.
#pragma once

#include "platform/app/app.h"
#include "shared/window_names.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

inline constexpr char kTitleSeparator[] = " \u00B7 ";

// The unread count a portal page shows at the start of its title: "(3) Inbox" is 3, "(99+) Inbox"
// 99, "( 7 ) Inbox" 7; anything else, or a count too large for 32 bits, is 0.
std::uint32_t unread_from_title(std::string_view title);

// "{page} · {workspace}", the page alone without a workspace.
std::string window_title_text(std::string_view page, std::string_view workspace);
// "Quillmont", "Quillmont: 1 thing needs you", "Quillmont: {n} things need you".
std::string attention_tooltip(std::uint32_t count);

enum class Badge { None, One, Two, Three, Four, Five, Six, Seven, Eight, Nine, NinePlus };
Badge badge_for(std::uint32_t count);
// The badge's picture (PNG, 64 x 64 RGBA) and what it says ("1" ... "9", "9+"); none for None.
std::optional<std::string_view> badge_png(Badge badge);
std::string badge_text(Badge badge);

// Any thread, holding no state lock: sets the window title, the badge and the tooltip from the
// active tab. Window, overlay and tray calls that fail are ignored.
void update_attention(platform::App& app);

}  // namespace quillmont::tabs
