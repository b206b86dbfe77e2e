/*
 * Keeps each window's taskbar overlay icon in a map held in the App's state and registered on
 * first use. Setting happens on the UI thread, only after the window is found. Reading may come
 * from any thread, so both paths take the model's mutex.
 */
#include "platform/desktop/taskbar.h"

#include "platform/app/fatal.h"

#include <map>
#include <mutex>

namespace quillmont::platform {

namespace {

struct TaskbarModel {
    std::mutex mutex;
    std::map<std::string, OverlayIcon> overlays;
};

}  // namespace

std::expected<void, std::string> set_taskbar_overlay(App& app, std::string const& window, std::optional<OverlayIcon> icon)
{
    if (!app.loop().is_ui_thread())
        fatal("set_taskbar_overlay called outside the UI thread");
    if (!app.window_by_label(window))
        return std::unexpected("no window " + window);
    auto& model = app.state().ensure<TaskbarModel>();
    std::lock_guard lock(model.mutex);
    if (icon)
        model.overlays.insert_or_assign(window, std::move(*icon));
    else
        model.overlays.erase(window);
    return {};
}

std::optional<OverlayIcon> taskbar_overlay(App& app, std::string const& window)
{
    auto& model = app.state().ensure<TaskbarModel>();
    std::lock_guard lock(model.mutex);
    auto it = model.overlays.find(window);
    // Returns a copy, so the caller keeps the picture after the lock is released.
    return it == model.overlays.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace quillmont::platform
