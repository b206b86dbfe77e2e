/*
 * Turns the Page.getLayoutMetrics answer into a TilePlan and each of its tiles into
 * Page.captureScreenshot parameters. Missing or non-finite numbers fall back to 1, so a malformed
 * answer still gives one small tile instead of a failure.
 */
#include "tools/tiling.h"

#include <algorithm>
#include <cmath>

namespace quillmont::tools {

namespace {

using platform::Json;

// A number under object[outer][inner], or none.
std::optional<double> number_at(Json const& object, char const* outer, char const* inner)
{
    if (!object.is_object())
        return std::nullopt;
    auto section = object.find(outer);
    if (section == object.end() || !section->is_object())
        return std::nullopt;
    auto value = section->find(inner);
    if (value == section->end() || !value->is_number())
        return std::nullopt;
    // NaN and infinities are rejected here, so the divisions in plan_tiles only ever see finite
    // numbers.
    double const number = value->get<double>();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

double css_size(Json const& metrics, char const* dimension)
{
    // Sizes of zero or below are raised to 1, so the ratio and the scale never divide by zero.
    return std::max(number_at(metrics, "cssContentSize", dimension).value_or(1.0), 1.0);
}

}  // namespace

TilePlan plan_tiles(Json const& metrics)
{
    TilePlan plan;
    double const page_width = css_size(metrics, "width");
    double const page_height = css_size(metrics, "height");
    double ratio = 1;
    if (auto device_width = number_at(metrics, "contentSize", "width"))
        ratio = *device_width / page_width;
    if (std::isnan(ratio))
        ratio = 1;
    plan.ratio = std::clamp(ratio, 0.5, 4.0);
    plan.width = std::min(page_width, kMaxPageWidth);
    plan.height = std::min(page_height, kMaxPageHeight);
    plan.cut = page_height > kMaxPageHeight;
    double const d = plan.ratio;
    // Example: a 1000 x 40,000 CSS page at ratio 2 gives sqrt(2e8 / 1.6e11) ≈ 1.118 and 30,000 /
    // 80,000 = 0.375, so the scale is 0.375; the step is then floor(8000 / 0.75) = 10,666, which
    // makes three tiles of 10,666 and one of 8,002.
    plan.scale = std::min({ std::sqrt(kMaxDevicePixels / (plan.width * plan.height * d * d)),
        kMaxPictureHeight / (plan.height * d), 1.0 });
    plan.step = std::max(std::floor(kTileDevicePixels / (d * plan.scale)), kMinTileHeight);
    // Each tile starts where the last one ended, and the last takes the remainder, so the tiles
    // cover [0, height) without gaps or overlap.
    for (double y = 0; y < plan.height; ) {
        double const h = std::min(plan.height - y, plan.step);
        plan.tiles.push_back({ y, h });
        y += h;
    }
    return plan;
}

Json tile_params(TilePlan const& plan, Tile const& tile)
{
    return {
        { "format", "png" },
        { "captureBeyondViewport", true },
        { "fromSurface", true },
        { "clip", { { "x", 0 }, { "y", tile.y }, { "width", plan.width }, { "height", tile.height }, { "scale", plan.scale } } },
    };
}

}  // namespace quillmont::tools
