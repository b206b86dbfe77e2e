#include "platform/engine/chromium/devtools_methods.h"
#include "platform/engine/chromium/engine_internal.h"

namespace quillmont::platform::cdp {

namespace {

char const* permission_setting(PermissionState state)
{
    switch (state) {
    case PermissionState::Granted:
        return "granted";
    case PermissionState::Denied:
        return "denied";
    case PermissionState::Prompt:
        break;
    }
    return "prompt";
}

}  // namespace

// Permissions are set per origin before the first document of that origin loads in the view:
// there is no event for a page asking, and headless Chromium denies prompts. Every view lives in
// the browser's one default context, where a setting holds for the origin in all of them until it
// is set again: a setting the browser already has (or is taking) is not sent again, and the view
// waits only for that earlier send's answer.
void ChromiumEngine::prepare_origin(std::string const& label, std::string const& origin, std::function<void()> then)
{
    auto const scheme = cdp::split_address(origin).scheme;
    if (origin.empty() || (scheme != "http" && scheme != "https")) {
        then();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        auto view = m_views.find(label);
        if (view == m_views.end() || !view->second.prepared_origins.insert(origin).second) {
            then();
            return;
        }
    }
    auto policy = m_host->permissions_for(label, origin);
    if (policy.empty()) {
        then();
        return;
    }
    // One count per item, and one for this loop, so that `then` runs once, after the last answer.
    auto left = std::make_shared<std::atomic<std::size_t>>(policy.size() + 1);
    auto done = [left, then = std::make_shared<std::function<void()>>(std::move(then))] {
        if (left->fetch_sub(1) == 1)
            (*then)();
    };
    for (auto const& [name, state] : policy) {
        std::string const setting = permission_setting(state);
        std::uint64_t send = 0;
        bool in_force = false;
        {
            std::lock_guard lock(m_mutex);
            auto& grant = m_grants[{ origin, name }];
            if (grant.setting == setting) {
                in_force = grant.answered;
                if (!in_force)
                    grant.waiting.push_back(done);
            } else {
                // Views still waiting for a setting this one replaces go on when this one is in force.
                auto waiting = std::move(grant.waiting);
                grant = { setting, false, ++m_next_grant, std::move(waiting) };
                send = grant.send;
            }
        }
        if (send == 0) {
            if (in_force)
                done();
            continue;
        }
        // One setPermission per item: grantPermissions would replace the origin's whole set.
        m_connection->send(kBrowserSetPermission,
            { { "permission", { { "name", name } } }, { "setting", setting }, { "origin", origin } }, {},
            [this, key = std::pair { origin, name }, send, done](Response const& answer) {
                std::vector<std::function<void()>> waiting;
                {
                    std::lock_guard lock(m_mutex);
                    auto grant = m_grants.find(key);
                    if (grant != m_grants.end() && grant->second.send == send) {
                        waiting.swap(grant->second.waiting);
                        // A refused setting is not the browser's: the next view sends it again.
                        if (answer)
                            grant->second.answered = true;
                        else
                            m_grants.erase(grant);
                    }
                }
                for (auto const& wait : waiting)
                    wait();
                done();
            });
    }
    done();
}

}  // namespace quillmont::platform::cdp
