// The stand-in display and its PNG codec: layers drawn at their bounds bottom to top, clipped to
// the window, blended over the background; a window's hidden views left out; damaged or oversized
// pictures refused before any pixel memory is taken.
#include "platform/app/display.h"
#include "platform/files/png.h"

#include "tests/unit/support/test_app.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <array>
#include <memory>
#include <thread>

namespace quillmont::platform {
namespace {

// Red, blue, green and yellow are opaque, so in the composition tests below the topmost covering
// layer alone sets a pixel's expected value.
constexpr std::uint32_t kRed = rgba(255, 0, 0);
constexpr std::uint32_t kBlue = rgba(0, 0, 255);
constexpr std::uint32_t kGreen = rgba(0, 255, 0);
constexpr std::uint32_t kYellow = rgba(255, 255, 0);
// Every pixel that no layer covers is expected to hold exactly this value.
constexpr std::uint32_t kBackground = kDisplayBackground;

// Reports an encoding failure as a test failure but still returns a string, empty on failure, so
// that callers building layer lists need no checks of their own.
std::string solid_png(int width, int height, std::uint32_t colour)
{
    auto png = encode_png(RgbaImage::filled(width, height, colour));
    EXPECT_TRUE(png) << png.error();
    return png ? *png : std::string {};
}

struct Point {
    int x;
    int y;
    std::uint32_t colour;
};

// Decodes the composed file, checks its size, then compares each listed pixel. The ASSERTs end
// only this helper, not the calling test, and every listed point is checked even after one
// mismatch.
void expect_points(std::string const& png, int width, int height, std::vector<Point> const& points)
{
    auto image = decode_png(png);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    for (auto const& point : points) {
        SCOPED_TRACE(::testing::Message() << "at (" << point.x << ", " << point.y << ")");
        EXPECT_EQ(image->pixel(point.x, point.y), point.colour)
            << std::hex << "got 0x" << image->pixel(point.x, point.y) << ", want 0x" << point.colour;
    }
}

TEST(Display, LayersAreDrawnAtTheirBoundsBottomToTopAndClippedToTheWindow)
{
    // Trace of the clipping: yellow's bounds span x and y from -2 to 0, so only (0,0) falls in the
    // window. Green's span 8 to 11 across and 6 to 9 down, cut to 8–9 and 6–7. The small red
    // layer's 1-pixel-high bounds put it on row 7 only.
    std::vector<DisplayLayer> const layers {
        { solid_png(6, 4, kRed), { 0, 0, 6, 4 } },
        { solid_png(4, 4, kBlue), { 4, 2, 4, 4 } },          // over the red one's corner
        { solid_png(4, 4, kGreen), { 8, 6, 4, 4 } },         // runs past the right and bottom edges
        { solid_png(3, 3, kYellow), { -2, -2, 3, 3 } },      // starts above and left of the window
        { solid_png(4, 4, kRed), { 0, 7, 2, 1 } },           // bounds smaller than the picture
        { solid_png(1, 1, rgba(0, 0, 0, 128)), { 9, 0, 1, 1 } },  // half transparent
    };
    // Window of 10 x 8 pixels, so valid points run from (0,0) to (9,7).
    auto png = compose_png(10, 8, layers);
    ASSERT_TRUE(png) << png.error();
    // (6,1) shows the background because the first red layer covers x 0 to 5. (8,5) shows it
    // because green starts at y 6.
    expect_points(*png, 10, 8, {
        { 0, 0, kYellow },     // the top layer wins
        { 1, 0, kRed },        // of the yellow picture only its bottom-right pixel is inside
        { 1, 1, kRed },
        { 3, 1, kRed },
        { 5, 1, kRed },
        { 4, 2, kBlue },       // overlap: the upper view wins
        { 5, 3, kBlue },
        { 3, 3, kRed },
        { 7, 5, kBlue },
        { 6, 1, kBackground },
        { 8, 5, kBackground },
        { 8, 6, kGreen },
        { 9, 7, kGreen },
        { 0, 7, kRed },
        { 1, 7, kRed },
        { 2, 7, kBackground }, // cut at the bounds' width, not the picture's
        { 0, 6, kBackground },
        { 9, 0, rgba(64, 64, 64) },
    });
}

TEST(Display, PictureSmallerThanItsBoundsLeavesTheBackground)
{
    // The 2 x 2 picture is not stretched to its 4 x 4 bounds: it is drawn at the top-left, and the
    // rest of the bounds keep the background.
    auto png = compose_png(4, 4, { { solid_png(2, 2, kRed), { 0, 0, 4, 4 } } });
    ASSERT_TRUE(png) << png.error();
    expect_points(*png, 4, 4, { { 1, 1, kRed }, { 2, 1, kBackground }, { 1, 2, kBackground }, { 3, 3, kBackground } });
}

TEST(Display, CompositionRefusesWhatItCannotDraw)
{
    struct Case {
        char const* name;
        int width;
        int height;
        std::vector<DisplayLayer> layers;
    };
    // Each case fails for one reason: a window size of zero, a negative size, a size too large, or
    // a layer whose bytes cannot be decoded.
    std::vector<Case> const cases {
        { "empty window", 0, 10, {} },
        { "negative height", 10, -1, {} },
        { "wider than any picture", 100000, 10, {} },
        { "not a PNG", 10, 10, { { "not a picture", { 0, 0, 5, 5 } } } },
        { "empty picture", 10, 10, { { "", { 0, 0, 5, 5 } } } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // Only refusal is checked here, not the error text.
        EXPECT_FALSE(compose_png(test.width, test.height, test.layers).has_value());
    }
}

// ---- the codec ----------------------------------------------------------------------------------

std::uint32_t crc32(std::string_view bytes)
{
    // Bitwise CRC over the bytes, one byte at a time with no lookup table, in the form PNG chunks
    // carry; it is used only to rewrite a header's checksum.
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes most significant byte first, the order PNG uses for integers. The string must already
// hold at least at + 4 bytes.
void put_be32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// A valid file whose header claims another size, with the header's checksum made right again.
std::string with_claimed_size(std::string png, std::uint32_t width, std::uint32_t height)
{
    // signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), 5 more bytes, CRC (4)
    put_be32(png, 16, width);
    // Width sits at offset 16 and height at 20, after the signature, the chunk length and the
    // chunk type.
    put_be32(png, 20, height);
    // The checksum covers the chunk type and its 13 data bytes: offsets 12 to 28, 17 bytes. It is
    // stored right after them at 29, which is 8 + 4 + 4 + 13.
    put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

TEST(Png, EncodedPixelsDecodeUnchanged)
{
    // Two of the colours have alpha 4 and 0, so a codec that premultiplied alpha or dropped the
    // colour of transparent pixels would fail the comparison.
    RgbaImage image = RgbaImage::filled(3, 2, 0);
    std::array<std::uint32_t, 6> const colours { kRed, kGreen, kBlue, rgba(1, 2, 3, 4), rgba(250, 251, 252, 0), kYellow };
    // i % 3 and i / 3 fill the 3 x 2 image row by row, in the order of the colour list.
    for (int i = 0; i < 6; ++i)
        image.set_pixel(i % 3, i / 3, colours[i]);
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    auto decoded = decode_png(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->pixels, image.pixels);
}

// Interlaced files deliver rows out of order, in seven passes; each must land in its own place.
TEST(Png, InterlacedFilesDecodeToTheSamePixels)
{
    // Each (x, y) gets a different pair of red and green values, so any row or column delivered to
    // the wrong place changes the pixels.
    RgbaImage image = RgbaImage::filled(11, 9, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set_pixel(x, y, rgba(static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 25), static_cast<std::uint8_t>(x + y), 255));
    // The file is built directly with libspng rather than with encode_png, so that it can be
    // interlaced.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    ASSERT_TRUE(context);
    ASSERT_EQ(spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1), 0);
    // Interlace method 1 is Adam7, the seven-pass order the decoder has to reassemble.
    spng_ihdr header { .width = 11, .height = 9, .bit_depth = 8, .color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, .interlace_method = 1 };
    ASSERT_EQ(spng_set_ihdr(context.get(), &header), 0);
    ASSERT_EQ(spng_encode_image(context.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
    std::size_t size = 0;
    int error = 0;
    // The buffer is handed to the test and released with std::free when the test ends.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &size, &error), &std::free);
    ASSERT_TRUE(buffer) << spng_strerror(error);

    // The view spans exactly the encoded size.
    auto decoded = decode_png(std::string_view(static_cast<char const*>(buffer.get()), size));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(Png, DamagedOrOversizedFilesAreRefused)
{
    auto const good = solid_png(4, 4, kRed);
    // The undamaged file decodes, so each refusal below comes from the change made to it.
    ASSERT_TRUE(decode_png(good));
    auto flipped = good;
    flipped[flipped.size() / 2] ^= 0x40;  // inside the pixel data: its CRC no longer matches
    struct Case {
        char const* name;
        std::string bytes;
    };
    // The last two cases keep a valid checksum, so only the size check can refuse them. 16384 x
    // 16384 RGBA pixels would take 1 GiB, while the data holds 4 x 4.
    std::vector<Case> const cases {
        { "empty", "" },
        { "signature only", good.substr(0, 8) },
        { "cut in the pixel data", good.substr(0, good.size() / 2) },
        { "pixel data changed", flipped },
        { "claims to be wider than any screenshot", with_claimed_size(good, 100000, 4) },
        { "claims 16384 x 16384 pixels but holds 16", with_claimed_size(good, 16384, 16384) },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // An exact-size copy, so that AddressSanitizer sees a read past the end.
        auto buffer = std::make_unique<char[]>(test.bytes.size());
        std::copy(test.bytes.begin(), test.bytes.end(), buffer.get());
        // Only refusal is expected; the error text is not checked.
        EXPECT_FALSE(decode_png(std::string_view(buffer.get(), test.bytes.size())).has_value());
    }
}

TEST(Png, ImagesThatDoNotMatchTheirSizeAreNotWritten)
{
    // A size of zero, 15 bytes where 2 x 2 x 4 = 16 are needed, and a negative width.
    std::vector<RgbaImage> const images {
        RgbaImage { 0, 0, {} },
        RgbaImage { 2, 2, std::vector<std::uint8_t>(15) },
        RgbaImage { -1, 4, {} },
    };
    for (auto const& image : images) {
        SCOPED_TRACE(::testing::Message() << image.width << "x" << image.height << ", " << image.pixels.size() << " bytes");
        EXPECT_FALSE(encode_png(image).has_value());
    }
}

// ---- a window of the App ------------------------------------------------------------------------

TEST(Display, WindowShowsItsVisibleViewsInStackOrder)
{
    // Holds the app and its fake engine; views are captured through the engine's responder.
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    std::map<std::string, std::uint32_t> const colours { { "bar", kRed }, { "page", kBlue }, { "hidden", kGreen }, { "menu", kYellow } };
    // Each capture returns a solid picture of the view's own bounds size in that view's colour;
    // colours.at throws for any label not listed.
    test.engine->set_capture_responder([&](std::string const& view) -> std::expected<std::string, std::string> {
        auto bounds = app.view_by_label(view)->bounds;
        return solid_png(bounds.width, bounds.height, colours.at(view));
    });
    ASSERT_TRUE(app.create_window({ .label = "main", .width = 20, .height = 12 }));
    ASSERT_TRUE(app.create_window({ .label = "other", .width = 4, .height = 4 }));
    ASSERT_TRUE(app.build_child_view("main", { .label = "bar", .url = "bar.html", .bounds = { 0, 0, 20, 2 } }));
    ASSERT_TRUE(app.build_child_view("main", { .label = "page", .url = "https://a.example/", .bounds = { 0, 2, 20, 10 } }));
    // Full-window and green, so any pixel not covered by a visible view would show whether hidden
    // views are drawn.
    ASSERT_TRUE(app.build_child_view("main", { .label = "hidden", .url = "https://b.example/", .bounds = { 0, 0, 20, 12 }, .visible = false }));
    ASSERT_TRUE(app.build_child_view("main", { .label = "menu", .url = "menu.html", .bounds = { 15, 0, 5, 6 } }));
    // The menu, built last, would otherwise be on top; raising the bar checks that the stack
    // order, not the build order, decides.
    app.raise_view("bar");  // now above the menu, which it overlaps at the top right

    std::expected<std::string, std::string> main_png;
    std::expected<std::string, std::string> other_png;
    std::expected<std::string, std::string> missing;
    // The compositions run on a worker while this thread runs the app's loop, and the worker stops
    // the loop only after all three calls.
    std::thread worker([&] {
        main_png = compose_window_png(app, "main");
        other_png = compose_window_png(app, "other");
        missing = compose_window_png(app, "nowhere");
        app.exit(0);
    });
    app.run();
    worker.join();

    ASSERT_TRUE(main_png) << main_png.error();
    // Bar covers x 0–19, y 0–1. Menu covers x 15–19, y 0–5. Page covers x 0–19, y 2–11. So (15,2)
    // is menu over page, and (19,6) is below the menu.
    expect_points(*main_png, 20, 12, {
        { 0, 0, kRed },
        { 19, 1, kRed },    // the bar was raised over the menu
        { 15, 2, kYellow },
        { 19, 5, kYellow },
        { 14, 2, kBlue },
        { 19, 6, kBlue },
        { 0, 11, kBlue },   // the hidden view below would be green here
    });
    ASSERT_TRUE(other_png) << other_png.error();
    // The other window has no views, so its picture is all background at its own 4 x 4 size.
    expect_points(*other_png, 4, 4, { { 0, 0, kBackground }, { 3, 3, kBackground } });
    ASSERT_FALSE(missing);
    // The error has to name the unknown window.
    EXPECT_NE(missing.error().find("nowhere"), std::string::npos) << missing.error();
    // Called on the thread that ran app.run, the call is expected to return an error rather than
    // block.
    EXPECT_FALSE(compose_window_png(app, "main")) << "the UI thread cannot wait for itself";
}

TEST(Display, FailedCaptureFailsTheWindowNamingTheView)
{
    auto test = testing_support::TestApp::create();
    auto& app = *test.app;
    // No capture responder is set here, so the capture of the view is expected to fail.
    ASSERT_TRUE(app.create_window({ .label = "main", .width = 8, .height = 8 }));
    ASSERT_TRUE(app.build_child_view("main", { .label = "page", .url = "https://a.example/", .bounds = { 0, 0, 8, 8 } }));
    std::expected<std::string, std::string> png;
    std::thread worker([&] {
        png = compose_window_png(app, "main");
        app.exit(0);
    });
    app.run();
    worker.join();
    ASSERT_FALSE(png);
    // The view's label has to appear in backticks in the window's error.
    EXPECT_NE(png.error().find("`page`"), std::string::npos) << png.error();
}

}  // namespace
}  // namespace quillmont::platform
