// The system clipboard, kept in memory: the last text written, which tests and the description
// of the program read back. Nothing reaches the desktop's own clipboard.
#pragma once

#include "platform/app/app.h"

#include <expected>
#include <optional>
#include <string>

namespace quillmont::platform {

// Any thread. Replaces what the clipboard holds.
[[nodiscard]] std::expected<void, std::string> clipboard_write_text(App& app, std::string text);
// Any thread: the text on the clipboard; none before the first write.
std::optional<std::string> clipboard_text(App& app);

}  // namespace quillmont::platform
