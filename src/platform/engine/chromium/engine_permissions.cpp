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
// there is no event for a page asking, and headless Chromium denies prompts.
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
    auto left = std::make_shared<std::atomic<std::size_t>>(policy.size());
    auto shared_then = std::make_shared<std::function<void()>>(std::move(then));
    for (auto const& [name, state] : policy)
        // One setPermission per item: grantPermissions would replace the origin's whole set.
        m_connection->send(kBrowserSetPermission,
            { { "permission", { { "name", name } } }, { "setting", permission_setting(state) }, { "origin", origin } }, {},
            [left, shared_then](auto) {
                if (left->fetch_sub(1) == 1)
                    (*shared_then)();
            });
}

}  // namespace quillmont::platform::cdp
