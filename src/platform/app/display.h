// The stand-in display. Windows have no screen here, so a person (or a test) looks at a window
// through a PNG: its visible views, each captured by the engine, drawn at their bounds from the
// bottom of the window's stack to the top over a neutral background, clipped to the window's
// inner size. Partly transparent page pixels let what is below show through.
#pragma once

#include "platform/engine/engine.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmont::platform {

class App;

// What shows where no view covers the window.
inline constexpr std::uint32_t kDisplayBackground = 0x808080ff;

// One view's picture and where it sits inside the window.
struct DisplayLayer {
    std::string png;
    Rect bounds;
};

// Draws `layers` (bottom first) into a width x height RGBA PNG. A layer is drawn from the
// window's top-left corner plus its bounds' origin, no wider or taller than both its picture and
// its bounds; what falls outside the window is cut off. Fails on an empty window or one over
// 16384 pixels on a side, and on a picture that does not decode.
[[nodiscard]] std::expected<std::string, std::string> compose_png(int width, int height, std::vector<DisplayLayer> const& layers);

// What `window` shows now, as a PNG of its inner size. Hidden views are left out; the window's
// own visibility is not looked at, so a hidden window is drawn as it would show.
// Any thread but the UI thread: it waits for the UI thread to read the model and for the engine
// to capture each view (each capture is bounded by the engine's own limit).
[[nodiscard]] std::expected<std::string, std::string> compose_window_png(App& app, std::string const& window);
// The same, written to `path` (replaced whole: a reader never sees half a file).
[[nodiscard]] std::expected<void, std::string> write_window_png(App& app, std::string const& window, std::filesystem::path const& path);

}  // namespace quillmont::platform
