#include "platform/desktop/clipboard.h"

#include <mutex>

namespace quillmont::platform {

namespace {

struct ClipboardModel {
    std::mutex mutex;
    std::optional<std::string> text;
};

}  // namespace

std::expected<void, std::string> clipboard_write_text(App& app, std::string text)
{
    auto& model = app.state().ensure<ClipboardModel>();
    std::lock_guard lock(model.mutex);
    model.text = std::move(text);
    return {};
}

std::optional<std::string> clipboard_text(App& app)
{
    auto& model = app.state().ensure<ClipboardModel>();
    std::lock_guard lock(model.mutex);
    return model.text;
}

}  // namespace quillmont::platform
