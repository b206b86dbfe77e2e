/*
 * Keeps one text or one picture behind a mutex. Each successful write replaces the other kind and
 * is counted once, while clear empties both without counting.
 */
#include "platform/desktop/clipboard.h"

#include "platform/app/app.h"

namespace quillmont::platform {

std::expected<void, std::string> Clipboard::write_image(RgbaImage image)
{
    // The pixel buffer must be width × height × 4 bytes: a 2 by 3 picture needs exactly 24.
    if (image.width <= 0 || image.height <= 0
        || image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(std::string("The clipboard takes no empty picture."));
    std::lock_guard lock(m_mutex);
    m_image = std::move(image);
    m_text.reset();
    ++m_writes;
    return {};
}

std::expected<void, std::string> Clipboard::write_text(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
    m_image.reset();
    ++m_writes;
    return {};
}

std::optional<RgbaImage> Clipboard::image() const
{
    std::lock_guard lock(m_mutex);
    return m_image;
}

std::optional<std::string> Clipboard::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

std::uint64_t Clipboard::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void Clipboard::clear()
{
    std::lock_guard lock(m_mutex);
    m_image.reset();
    m_text.reset();
}

Clipboard& clipboard(App& app)
{
    // The Clipboard is created in the App's state on the first call, and the same object is
    // returned after that.
    return app.state().ensure<Clipboard>();
}

}  // namespace quillmont::platform
