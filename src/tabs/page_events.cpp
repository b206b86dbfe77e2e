/*
 * Keeps the tab page listeners in app state and calls them. tell_tab_page_event copies the list
 * under the mutex and calls each listener with the lock released, so a listener can add another
 * without blocking.
 */
#include "tabs/page_events.h"

namespace quillmont::tabs {

void add_tab_page_listener(platform::App& app, TabPageListener listener)
{
    auto& events = app.state_of<TabPageEvents>();
    std::lock_guard lock(events.mutex);
    events.listeners.push_back(std::move(listener));
}

void tell_tab_page_event(platform::App& app, TabPageEvent const& event)
{
    if (!app.state().has<TabPageEvents>())
        return;
    std::vector<TabPageListener> listeners;
    {
        auto& events = app.state_of<TabPageEvents>();
        std::lock_guard lock(events.mutex);
        listeners = events.listeners;
    }
    for (auto const& listener : listeners)
        listener(app, event);
}

}  // namespace quillmont::tabs
