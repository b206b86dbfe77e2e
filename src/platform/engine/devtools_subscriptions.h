// The views' DevTools event subscriptions and their fan-out, kept once for every engine: an engine
// hands each event of a view's page to deliver() and forgets a closed view's subscriptions with
// remove_view(); the rest is done here.
//
// Threads. Any thread. The handlers run on the thread that delivers, outside the lock, on copies
// taken when the event came: a handler may subscribe or unsubscribe, and one removed meanwhile
// may still hear that one event.
#pragma once

#include "platform/engine/engine.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace quillmont::platform {

class DevtoolsSubscriptions {
public:
    // The id for remove(); never 0.
    std::uint64_t add(std::string view, std::string event, DevtoolsEventHandler handler);
    void remove(std::uint64_t id);
    void remove_view(std::string const& view);
    // Every handler of `event` of `view`, in the order they subscribed.
    void deliver(std::string const& view, std::string const& event, Json const& params) const;

private:
    struct Subscription {
        std::string view;
        std::string event;
        DevtoolsEventHandler handler;
    };
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Subscription> m_subscriptions;
    std::uint64_t m_next_id { 1 };
};

}  // namespace quillmont::platform
