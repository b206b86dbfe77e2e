// The taskbar button's overlay icon (the small picture over the program's icon), kept as a model:
// the picture and the text that describes it to assistive technology, per window.
#pragma once

#include "platform/app/app.h"
#include "platform/files/png.h"

#include <expected>
#include <optional>
#include <string>

namespace quillmont::platform {

struct OverlayIcon {
    RgbaImage picture;
    std::string description;  // what the picture says ("3", "9+")
};

// UI thread. None clears the overlay. Fails when there is no such window.
[[nodiscard]] std::expected<void, std::string> set_taskbar_overlay(App& app, std::string const& window, std::optional<OverlayIcon> icon);
// Any thread: the window's overlay now; none when cleared or never set.
std::optional<OverlayIcon> taskbar_overlay(App& app, std::string const& window);

}  // namespace quillmont::platform
