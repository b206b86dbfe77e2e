// PNG files as straight RGBA pixels, through libspng. The stand-in display decodes the pages'
// screenshots with it and writes what a window shows; tests read those files back.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::platform {

// Rows top to bottom, four bytes a pixel (red, green, blue, alpha), no padding.
struct RgbaImage {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> pixels;

    static RgbaImage filled(int width, int height, std::uint32_t rgba);
    // Precondition: 0 <= x < width and 0 <= y < height.
    std::uint32_t pixel(int x, int y) const;
    void set_pixel(int x, int y, std::uint32_t rgba);
};

// Colours as 0xRRGGBBAA.
constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return std::uint32_t(r) << 24 | std::uint32_t(g) << 16 | std::uint32_t(b) << 8 | a;
}

// What a decode accepts: a file may claim any size, and the pixels are held whole in memory.
struct PngLimits {
    std::uint32_t max_width { 16384 };
    std::uint32_t max_height { 16384 };
    std::uint64_t max_pixels { std::uint64_t(16384) * 16384 };
};

// Any PNG colour type and bit depth, converted to 8-bit RGBA (tRNS applied). Images past the
// limits are refused before any pixel is decoded; by default more than 16384 pixels on a side: a
// window's picture is never that big, a damaged file may claim it.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits const& limits = {});
// An image without pixels, or whose pixels do not match its size, is refused.
[[nodiscard]] std::expected<std::string, std::string> encode_png(RgbaImage const& image);

}  // namespace quillmont::platform
