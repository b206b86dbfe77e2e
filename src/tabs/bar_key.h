// The key names that the title bar, the address bar and the portal send, and the two call
// actions of the title bar's call pill. Each runs on any thread holding no state lock; the tab
// it picks is found under the lock and may be gone by the time it acts, which then does nothing.
#pragma once

#include "platform/app/app.h"

#include <string>
#include <string_view>

namespace quillmont::tabs {

inline constexpr char kOpenSearchScript[] = "window.dispatchEvent(new CustomEvent('quillmont:open-search'))";
inline constexpr char kAnswerCallScript[] = "window.dispatchEvent(new CustomEvent('quillmont:answer-call'))";

// Runs the key name against the strip as it is now; an unknown name does nothing.
void bar_key(platform::App& app, std::string_view key);
// Runs the script in the active tab's view, then focuses that view; nothing without an active tab.
void eval_in_active_tab(platform::App& app, std::string const& script);
// Goes to the first tab with a call and, when `answer` is set and that call rings, answers it.
void answer_call(platform::App& app, bool answer);

}  // namespace quillmont::tabs
