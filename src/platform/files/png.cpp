/*
 * Converts between PNG bytes and RgbaImage, a flat RGBA8 buffer, through libspng. Each call owns
 * one libspng context, which the Context unique_ptr frees on every return path. decode_png checks
 * the header against PngLimits before any pixel is decoded, then decodes progressively and grows
 * the buffer row by row. encode_png checks the image's size and buffer, encodes into libspng's
 * memory buffer and copies the result out. The pixel accessors share offset_of for the byte index.
 */
#include "platform/files/png.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace quillmont::platform {

namespace {

// The per-side cap for encoding, equal to PngLimits' default per-side limit.
constexpr std::uint32_t kLargestSide = 16384;

struct ContextDeleter {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

std::string failure(char const* step, int code) { return std::string("PNG ") + step + ": " + spng_strerror(code); }

// The byte index of a pixel is (y*width + x)*4, e.g. x 2, y 1 in a 10-wide image gives 48; there
// is no bounds check, so callers must keep the header's precondition.
std::size_t offset_of(RgbaImage const& image, int x, int y)
{
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4;
}

}  // namespace

RgbaImage RgbaImage::filled(int width, int height, std::uint32_t colour)
{
    // Bytes are written R, G, B, A from the high byte down: 0x11223344 gives 0x11, 0x22, 0x33,
    // 0x44 for every pixel.
    RgbaImage image { width, height, {} };
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(colour >> 24);
        image.pixels[i + 1] = static_cast<std::uint8_t>(colour >> 16);
        image.pixels[i + 2] = static_cast<std::uint8_t>(colour >> 8);
        image.pixels[i + 3] = static_cast<std::uint8_t>(colour);
    }
    return image;
}

std::uint32_t RgbaImage::pixel(int x, int y) const
{
    auto const* p = pixels.data() + offset_of(*this, x, y);
    return rgba(p[0], p[1], p[2], p[3]);
}

void RgbaImage::set_pixel(int x, int y, std::uint32_t colour)
{
    auto* p = pixels.data() + offset_of(*this, x, y);
    p[0] = static_cast<std::uint8_t>(colour >> 24);
    p[1] = static_cast<std::uint8_t>(colour >> 16);
    p[2] = static_cast<std::uint8_t>(colour >> 8);
    p[3] = static_cast<std::uint8_t>(colour);
}

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits const& limits)
{
    Context context(spng_ctx_new(0));
    if (!context)
        return std::unexpected(std::string("PNG decoder: out of memory"));
    // libspng's defaults already refuse a bad CRC in the chunks that carry pixels.
    if (int code = spng_set_image_limits(context.get(), limits.max_width, limits.max_height))
        return std::unexpected(failure("limits", code));
    if (int code = spng_set_png_buffer(context.get(), bytes.data(), bytes.size()))
        return std::unexpected(failure("input", code));
    spng_ihdr header {};
    if (int code = spng_get_ihdr(context.get(), &header))
        return std::unexpected(failure("header", code));
    // The product is taken in 64 bits, so two sides at the 16384 limit (268435456 pixels) cannot
    // overflow the check.
    if (std::uint64_t(header.width) * header.height > limits.max_pixels)
        return std::unexpected("PNG header: " + std::to_string(header.width) + "x" + std::to_string(header.height)
            + " is more pixels than allowed");
    std::size_t size = 0;
    if (int code = spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size))
        return std::unexpected(failure("size", code));
    RgbaImage image { static_cast<int>(header.width), static_cast<int>(header.height), {} };
    // Row by row, so memory grows with the pixels the file really holds: a damaged header may
    // claim a gigabyte in a file of a hundred bytes.
    if (int code = spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return std::unexpected(failure("decode", code));
    // size covers whole RGBA8 rows, e.g. 100x50 gives 20000 bytes and rows of 400.
    std::size_t const row_size = size / header.height;
    int code = 0;
    for (;;) {
        spng_row_info row {};
        if ((code = spng_get_row_info(context.get(), &row)))
            break;
        // Interlaced files fill rows out of order; every pass writes into the row's place.
        std::size_t const end = (static_cast<std::size_t>(row.row_num) + 1) * row_size;
        if (image.pixels.size() < end)
            image.pixels.resize(end);
        if ((code = spng_decode_row(context.get(), image.pixels.data() + end - row_size, row_size)))
            break;
    }
    // SPNG_EOI from spng_get_row_info or spng_decode_row is the normal end; any other code,
    // including one hit partway through the image, is a failure.
    if (code != SPNG_EOI)
        return std::unexpected(failure("decode", code));
    // Sets the length to exactly the decoded image size.
    image.pixels.resize(size);
    return image;
}

std::expected<std::string, std::string> encode_png(RgbaImage const& image)
{
    // The casts to uint32 come after the sign checks, so a negative side never wraps into a large
    // one.
    if (image.width <= 0 || image.height <= 0 || static_cast<std::uint32_t>(image.width) > kLargestSide
        || static_cast<std::uint32_t>(image.height) > kLargestSide)
        return std::unexpected("PNG encode: cannot write an image of " + std::to_string(image.width) + "x" + std::to_string(image.height));
    // Casting to size_t before multiplying keeps the product of two sides up to 16384, times 4,
    // from overflowing.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(std::string("PNG encode: the pixels do not match the image's size"));
    Context context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context)
        return std::unexpected(std::string("PNG encoder: out of memory"));
    // Output goes to libspng's internal buffer, which spng_get_png_buffer hands over after the
    // encode.
    if (int code = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1))
        return std::unexpected(failure("output", code));
    spng_ihdr header {};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (int code = spng_set_ihdr(context.get(), &header))
        return std::unexpected(failure("header", code));
    if (int code = spng_encode_image(context.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
        return std::unexpected(failure("encode", code));
    std::size_t size = 0;
    int code = 0;
    // The buffer is ours once taken; libspng allocated it with malloc.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &size, &code), &std::free);
    if (!buffer)
        return std::unexpected(failure("output", code));
    return std::string(static_cast<char const*>(buffer.get()), size);
}

}  // namespace quillmont::platform
