// The tool runner every capture tool goes through, and the screenshot tool: the visible part of
// the active tab's page, or the whole page in tiles, stored in Tools and shown in the capture
// window. Every failure becomes the title bar's notice; the stored picture stays as it was.
#pragma once

#include "platform/app/app.h"
#include "tools/tiling.h"
#include "tools/tools.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmont::tools {

inline constexpr char kNoPageText[] = "There is no page to use this on.";
inline constexpr char kEmptyPictureText[] = "The page picture came back empty.";
inline constexpr char kPictureTooLongText[] = "The picture took too long.";
inline constexpr char kPageNotReadyText[] = "The page is not ready.";
inline constexpr char kReloadCaptureScript[] = "window.__capture && window.__capture.load()";

inline constexpr std::uint64_t kMetricsSeconds = 10;
inline constexpr std::uint64_t kTileSeconds = 30;
inline constexpr std::uint64_t kVisibleSeconds = 15;

// Any thread: hides the tools drop-down, then runs the tool on a thread of its own.
void spawn_tool(platform::App& app, std::string tool, std::string mode);
// Runs one tool ("screenshot", "record", "stop"; others do nothing) to its end.
void run(platform::App& app, std::string const& tool, std::string const& mode);

// The label of the active tab's view, or kNoPageText.
[[nodiscard]] std::expected<std::string, std::string> tool_page(platform::App& app);

struct Shot {
    std::vector<std::string> pieces;  // PNG pictures, top to bottom
    bool cut { false };
};
// Not on the UI thread: they wait for the browser.
[[nodiscard]] std::expected<Shot, std::string> take_full_page(platform::App& app, std::string const& view);
[[nodiscard]] std::expected<Shot, std::string> take_visible_area(platform::App& app, std::string const& view);
// The mode stored for a requested one: "full", "region", and "visible" for anything else.
std::string stored_mode(std::string const& mode);

// The capture window's client size in logical pixels, from the main window's client size in
// physical pixels and its scale factor when both are known.
struct WindowSize {
    int width { 0 };
    int height { 0 };
    friend bool operator==(WindowSize const&, WindowSize const&) = default;
};
WindowSize capture_window_size(std::optional<platform::Rect> main_client, std::optional<double> main_scale);

// Any thread: reloads the capture window's picture and brings it forward, or builds the window.
void open_capture_window(platform::App& app);

}  // namespace quillmont::tools
