/*
 * Keeps event handlers under one mutex, each tied to a view and an event name and keyed by a
 * counting id.
 */
#include "platform/engine/devtools_subscriptions.h"

#include <vector>

namespace quillmont::platform {

std::uint64_t DevtoolsSubscriptions::add(std::string view, std::string event, DevtoolsEventHandler handler)
{
    std::lock_guard lock(m_mutex);
    // Ids only increase, so a removed id never names a later subscription.
    auto const id = m_next_id++;
    m_subscriptions.emplace(id, Subscription { std::move(view), std::move(event), std::move(handler) });
    return id;
}

void DevtoolsSubscriptions::remove(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_subscriptions.erase(id);
}

void DevtoolsSubscriptions::remove_view(std::string const& view)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [&](auto const& entry) { return entry.second.view == view; });
}

void DevtoolsSubscriptions::deliver(std::string const& view, std::string const& event, Json const& params) const
{
    // Handlers are copied out under the lock and run after it is released. A handler may therefore
    // add or remove subscriptions without deadlock, and one removed meanwhile still gets this
    // delivery.
    std::vector<DevtoolsEventHandler> handlers;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [id, subscription] : m_subscriptions)
            if (subscription.view == view && subscription.event == event)
                handlers.push_back(subscription.handler);
    }
    for (auto const& handler : handlers)
        handler(params);
}

}  // namespace quillmont::platform
