// How a whole page is cut into screenshot tiles. The browser draws each tile as one picture; the
// bounds below keep every picture and their sum within what the browser and the capture window
// can hold, shrinking the page rather than failing on a very long or very wide one.
#pragma once

#include "platform/app/app.h"

#include <vector>

namespace quillmont::tools {

// The full page stops here, in CSS pixels; a taller page is cut.
inline constexpr double kMaxPageHeight = 40'000;
// A page decides its own width; past this many CSS pixels the right side is left out, so one
// very wide page cannot spend the whole pixel budget on a single strip or exhaust the renderer.
inline constexpr double kMaxPageWidth = 16'384;
inline constexpr double kMaxDevicePixels = 200'000'000;
inline constexpr double kMaxPictureHeight = 30'000;
inline constexpr double kTileDevicePixels = 8'000;
inline constexpr double kMinTileHeight = 500;

struct Tile {
    double y { 0 };
    double height { 0 };
    friend bool operator==(Tile const&, Tile const&) = default;
};

struct TilePlan {
    double width { 1 };   // CSS pixels of page width taken
    double ratio { 1 };   // device pixels per CSS pixel
    double height { 1 };  // CSS pixels of page height taken
    double scale { 1 };
    double step { kMinTileHeight };
    std::vector<Tile> tiles;
    bool cut { false };
};

// The plan for the answer of Page.getLayoutMetrics: the page's CSS content size, the device ratio
// from "contentSize" (1 without it, kept within 0.5 to 4), the scale that keeps the whole picture
// within 200,000,000 device pixels and 30,000 pixels of height without enlarging it, and tiles of
// about 8,000 device pixels (at least 500 CSS pixels) from the top.
TilePlan plan_tiles(platform::Json const& layout_metrics);

// The parameters of Page.captureScreenshot for one tile of the plan.
platform::Json tile_params(TilePlan const& plan, Tile const& tile);

}  // namespace quillmont::tools
