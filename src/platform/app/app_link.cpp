#include "platform/app/app_link.h"

#include "platform/app/app.h"

#include <mutex>

namespace quillmont::platform {

bool AppLink::run(std::function<void(App&)> const& body)
{
    std::shared_lock lock(m_mutex);
    if (!m_app || m_app->loop().has_quit())
        return false;
    body(*m_app);
    return true;
}

bool AppLink::post(std::function<void(App&)> task)
{
    std::shared_lock lock(m_mutex);
    if (!m_app)
        return false;
    // The task runs on the UI thread, inside the App's loop, so the App is there while it runs.
    return m_app->post_view_message([app = m_app, task = std::move(task)] { task(*app); });
}

bool AppLink::ended() const
{
    std::shared_lock lock(m_mutex);
    return !m_app || m_app->loop().has_quit();
}

void AppLink::end()
{
    std::unique_lock lock(m_mutex);
    m_app = nullptr;
}

}  // namespace quillmont::platform
