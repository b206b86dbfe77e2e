// The stand-in clipboard: one per App, as the system's is one per session. It holds the last text
// or picture written; --describe-to shows what it holds, and tests read it back.
#pragma once

#include "platform/files/png.h"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

namespace quillmont::platform {

class App;

class Clipboard {
public:
    // Any thread. An image without pixels, or whose pixels do not match its size, is refused.
    [[nodiscard]] std::expected<void, std::string> write_image(RgbaImage image);
    [[nodiscard]] std::expected<void, std::string> write_text(std::string text);

    std::optional<RgbaImage> image() const;
    std::optional<std::string> text() const;
    // How many writes succeeded so far: a test sees that nothing was written.
    std::uint64_t writes() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::optional<RgbaImage> m_image;
    std::optional<std::string> m_text;
    std::uint64_t m_writes { 0 };
};

// The App's clipboard, registered on first use. A thread that uses it runs as the App's
// background work, which the App joins before its state goes.
Clipboard& clipboard(App& app);

}  // namespace quillmont::platform
