#include "platform/app/display.h"

#include "platform/app/app.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/files/png.h"

#include <algorithm>

namespace quillmont::platform {

namespace {

constexpr int kLargestPicture = 16384;

// Straight-alpha "source over" onto a pixel that is already opaque, so the result stays opaque.
void blend_over(std::uint8_t* below, std::uint8_t const* above)
{
    unsigned const alpha = above[3];
    if (alpha == 255) {
        std::copy_n(above, 3, below);
        return;
    }
    for (int channel = 0; channel < 3; ++channel)
        below[channel] = static_cast<std::uint8_t>((above[channel] * alpha + below[channel] * (255 - alpha) + 127) / 255);
}

void draw(RgbaImage& canvas, RgbaImage const& picture, Rect const& bounds)
{
    // Wider spans are computed in 64 bits: bounds come from the program and may be anything.
    auto const left = std::max<long long>(bounds.x, 0);
    auto const top = std::max<long long>(bounds.y, 0);
    auto const right = std::min<long long>({ static_cast<long long>(bounds.x) + std::min(bounds.width, picture.width), canvas.width });
    auto const bottom = std::min<long long>({ static_cast<long long>(bounds.y) + std::min(bounds.height, picture.height), canvas.height });
    for (auto y = top; y < bottom; ++y) {
        auto* row = canvas.pixels.data() + (static_cast<std::size_t>(y) * canvas.width) * 4;
        auto const* source = picture.pixels.data() + (static_cast<std::size_t>(y - bounds.y) * picture.width) * 4;
        for (auto x = left; x < right; ++x)
            blend_over(row + x * 4, source + (x - bounds.x) * 4);
    }
}

// The window's inner size and its visible views, bottom first, read in one step on the UI thread
// so that the stack and the bounds belong to the same moment.
struct WindowPicture {
    int width { 0 };
    int height { 0 };
    std::vector<std::pair<std::string, Rect>> views;
};

}  // namespace

std::expected<std::string, std::string> compose_png(int width, int height, std::vector<DisplayLayer> const& layers)
{
    if (width <= 0 || height <= 0)
        return std::unexpected("a window of " + std::to_string(width) + "x" + std::to_string(height) + " shows nothing");
    // The program sets window bounds freely; a picture this size would not be written anyway.
    if (width > kLargestPicture || height > kLargestPicture)
        return std::unexpected("a window of " + std::to_string(width) + "x" + std::to_string(height) + " is too large to draw");
    auto canvas = RgbaImage::filled(width, height, kDisplayBackground);
    for (auto const& layer : layers) {
        auto picture = decode_png(layer.png);
        if (!picture)
            return std::unexpected(picture.error());
        draw(canvas, *picture, layer.bounds);
    }
    return encode_png(canvas);
}

std::expected<std::string, std::string> compose_window_png(App& app, std::string const& window)
{
    // Capturing blocks until the page has painted, and painting may need the UI thread.
    if (app.loop().is_ui_thread())
        return std::unexpected(std::string("a window is drawn off the UI thread"));
    auto snapshot = app.post_and_wait<std::expected<WindowPicture, std::string>>(
        [&app, window]() -> std::expected<WindowPicture, std::string> {
            auto state = app.window_by_label(window);
            if (!state)
                return std::unexpected("no window with the label `" + window + "`");
            WindowPicture picture { state->bounds.width, state->bounds.height, {} };
            for (auto const& label : state->views)
                if (auto view = app.view_by_label(label); view && view->visible)
                    picture.views.emplace_back(label, view->bounds);
            return picture;
        });
    if (!snapshot)
        return std::unexpected(std::string("the UI thread did not answer"));
    if (!*snapshot)
        return std::unexpected(snapshot->error());
    auto const& picture = **snapshot;

    std::vector<DisplayLayer> layers;
    for (auto const& [label, bounds] : picture.views) {
        if (bounds.width <= 0 || bounds.height <= 0)
            continue;
        auto png = app.engine().capture_png(label);
        if (!png)
            return std::unexpected("capturing the view `" + label + "`: " + png.error());
        layers.push_back({ std::move(*png), bounds });
    }
    return compose_png(picture.width, picture.height, layers);
}

std::expected<void, std::string> write_window_png(App& app, std::string const& window, std::filesystem::path const& path)
{
    auto png = compose_window_png(app, window);
    if (!png)
        return std::unexpected(png.error());
    return write_file_whole(path, *png);
}

}  // namespace quillmont::platform
