// The DevTools set-up of a tab view, made once right after the view exists: the links script in
// its own world for every document of the tab, the runtime events, the tab page script (keys and
// title) with its binding in a world of its own, the numbers binding limited to the numbers'
// world with its listener, then the numbers themselves.
#pragma once

#include "cdp/devtools.h"

#include <functional>
#include <string>
#include <string_view>

namespace quillmont::tabs {

inline constexpr char kLinksWorld[] = "quillmont-links";
inline constexpr char kNumbersWorld[] = "quillmont-numbers";
inline constexpr char kNumbersBinding[] = "__quillmontNumbers";

// The links script with the portal origin filled in.
std::string links_script(std::string_view portal_origin);
// links.js, built into the program (qm_page_script).
std::string_view links_source();

// What the set-up hands to the numbers once the DevTools part is done.
struct TabSetupSteps {
    cdp::BindingHandler on_binding;                                         // the binding's listener
    std::function<void(platform::App&, std::string const& label)> numbers;  // runs in every case
};
TabSetupSteps numbers_steps();

// Blocks its thread for each call (at most five seconds each). A failed or late call is skipped;
// only the links script depends on the one before it (Page.enable). Never on the UI thread.
void setup_tab_devtools(platform::App& app, std::string const& label, TabSetupSteps const& steps = numbers_steps());

// Starts setup_tab_devtools off the UI thread and returns at once.
void spawn_tab_setup(platform::App& app, std::string const& label);

}  // namespace quillmont::tabs
