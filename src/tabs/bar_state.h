// What the built-in bar pages see: one tab as shown (`display_tab`), the whole state of the pages
// at one moment (`BarView`), the passing notice (`set_notice`) and the push of the current state
// into the pages (`render_bar`).
//
// The pages keep no state of their own; every push is a whole BarView built afresh, so a page
// draws whichever push arrived last and catches up with the next one when a push was lost.
#pragma once

#include "platform/app/app.h"
#include "platform/app/clock.h"
#include "tabs/tabs.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::tabs {

// A notice is shown while at most this old; one exactly this old still counts as fresh.
inline constexpr platform::Millis kNoticeLife { 5000 };

// One tab as the pages show it. Members in the order of its JSON keys.
struct BarTab {
    std::uint32_t id { 0 };
    std::string page;
    std::string workspace;
    std::string color;
    std::optional<Call> call;  // always none for a web site
    bool site { false };
    std::string section;
    friend bool operator==(BarTab const&, BarTab const&) = default;
};

// The state of the four bar pages at one moment. Members in the order of its JSON keys.
struct BarView {
    std::vector<BarTab> tabs;  // strip order
    std::uint32_t active { 0 };
    std::optional<bool> dark;
    std::uint64_t max { kMaxTabs };
    bool maximized { false };
    std::optional<std::string> notice;
    std::optional<double> recording;  // milliseconds since the Unix epoch the recording began
    bool site { false };
    bool side { false };
    std::string url;  // the active web site's address; empty for a portal tab
    bool loading { false };
    friend bool operator==(BarView const&, BarView const&) = default;
};

// The page name, workspace and colour the person sees for a tab. Takes no lock.
BarTab display_tab(Tab const& tab);

// The held notice's text when it is still fresh at `now`; drops an expired one. Under the lock.
std::optional<std::string> fresh_notice(Tabs& tabs, platform::SteadyTime now);

// Any thread, holding no state lock: the current state, dropping an expired notice from `Tabs`.
BarView build_bar_view(platform::App& app, bool maximized);
// Appends the compact JSON form. Fails only when the writer does, which no real input causes.
[[nodiscard]] std::expected<void, std::string> write_bar_view(BarView const& view, std::string& out);
// The JSON value the `bar` command answers with.
platform::AnswerJson bar_view_value(BarView const& view);

// Whether window `main` is maximized; false without the window. Any thread.
bool main_is_maximized(platform::App& app);

// Any thread, holding no state lock: pushes the current state into `bar`, `menu`, `tools`, `nav`.
void render_bar(platform::App& app);
// Any thread, holding no state lock: replaces the notice, which starts its own five seconds, and pushes.
void set_notice(platform::App& app, std::string text);

}  // namespace quillmont::tabs
