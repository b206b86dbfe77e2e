// What the built-in bar pages see of the tabs: one tab as shown (`display_tab`), the passing
// notice (`set_notice`) and the push of the current state into the pages (`render_bar`).
//
// render_bar pushes the tabs, the active tab and the notice; the recording and the side panel
// switch are pushed as "not recording" and "off" until their owners provide them.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "tabs/tabs.h"

#include <optional>
#include <string>

namespace quillmont::tabs {

// A notice is shown while at most this old.
inline constexpr platform::Millis kNoticeLife { 5000 };

// One tab as the pages show it.
struct BarTab {
    std::uint32_t id { 0 };
    std::string page;
    std::string workspace;
    std::string color;
    std::optional<Call> call;
    bool site { false };
    std::string section;
};

// The page name, workspace and colour the person sees for a tab. Takes no lock.
BarTab display_tab(Tab const& tab);

// The held notice's text when it is still fresh at `now`; drops an expired one. Under the lock.
std::optional<std::string> fresh_notice(Tabs& tabs, platform::SteadyTime now);

// The pages' state as one compact JSON object.
std::string bar_view_json(platform::App& app, bool maximized);

// Any thread, holding no state lock: pushes the current state into `bar`, `menu`, `tools`, `nav`.
void render_bar(platform::App& app);
// Any thread, holding no state lock: replaces the notice and pushes.
void set_notice(platform::App& app, std::string text);

}  // namespace quillmont::tabs
