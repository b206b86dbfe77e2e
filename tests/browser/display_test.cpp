// The stand-in display on real pages: a window's views captured by Chromium and drawn at their
// bounds, the upper view over the lower, the window's edge cutting what runs past it, hidden
// views left out.
#include "support/browser_app.h"

#include "platform/app/display.h"
#include "platform/files/png.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace quillmont::testing {
namespace {

using platform::Rect;
using platform::RgbaImage;
using platform::rgba;

// Each expected colour is the solid fill its fixture page shows, so any pixel inside a view's
// bounds and not covered by an upper view should match it.
constexpr std::uint32_t kBar = rgba(20, 40, 160);
constexpr std::uint32_t kPage = rgba(240, 130, 20);
constexpr std::uint32_t kMenu = rgba(30, 170, 60);
// What the composed picture shows where no visible view covers the window.
constexpr std::uint32_t kBackground = platform::kDisplayBackground;

// One probe of the decoded picture: a position, the colour expected there, and a label naming the
// probe in failure output.
struct Point {
    int x;
    int y;
    std::uint32_t colour;
    char const* what;
};

// Checks every probe and reports each mismatch on its own, so one wrong region does not hide the
// others.
void expect_points(RgbaImage const& image, std::vector<Point> const& points)
{
    for (auto const& point : points) {
        // Tags each failure with the probe's label and coordinates, since the loop's expectations
        // would otherwise look alike.
        SCOPED_TRACE(::testing::Message() << point.what << " at (" << point.x << ", " << point.y << ")");
        auto const actual = image.pixel(point.x, point.y);
        // Compared with close_to rather than ==, and the hex output shows both colours on failure.
        EXPECT_TRUE(close_to(actual, point.colour)) << std::hex << "got 0x" << actual << ", want 0x" << point.colour;
    }
}

// Each test gets its own BrowserApp, started in SetUp; QM_REQUIRE_CHROMIUM runs first, so starting
// is only attempted when that check passes.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>();
        auto started = m_browser->start();
        ASSERT_TRUE(started) << started.error();
    }
    BrowserApp& browser() { return *m_browser; }
    platform::App& app() { return m_browser->app(); }
    std::unique_ptr<BrowserApp> m_browser;
};

TEST_F(DisplayTest, WindowPictureShowsItsViewsAtTheirBoundsUpperOverLower)
{
    auto created = app().post_and_wait<std::expected<void, std::string>>(
        [this] { return app().create_window({ .label = "main", .width = 800, .height = 600 }); }, kDeadline);
    ASSERT_TRUE(created && *created);
    // The bar covers rows 0 to 41 and the page rows 42 to 599 (42 + 558 = 600), so the two tile
    // the 800 by 600 window exactly.
    ASSERT_TRUE(browser().open_view("bar", internal_url("test-bar.html"), { 0, 0, 800, 42 }));
    ASSERT_TRUE(browser().open_view("page", portal_url("display-page.html"), { 0, 42, 800, 558 }));
    // On top of both, and running 50 pixels past the window's right edge.
    ASSERT_TRUE(browser().open_view("menu", portal_url("display-menu.html"), { 650, 20, 200, 120 }));
    // Capturing before every view has loaded could show a blank view, so all three loads are
    // awaited first.
    ASSERT_TRUE(browser().wait_loaded("bar", "test-bar.html"));
    ASSERT_TRUE(browser().wait_loaded("page", "display-page.html"));
    ASSERT_TRUE(browser().wait_loaded("menu", "display-menu.html"));

    // The process id in the file name keeps concurrent runs from writing the same temporary file.
    auto const path = std::filesystem::path(::testing::TempDir()) / ("quillmont-display-" + std::to_string(::getpid()) + ".png");
    auto written = platform::write_window_png(app(), "main", path);
    ASSERT_TRUE(written) << written.error();
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // The written file is read back and decoded, so the check covers the PNG on disk and not only
    // the composed bytes.
    auto image = platform::decode_png(bytes.str());
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 800);
    ASSERT_EQ(image->height, 600);
    // The menu spans x 650 to 849 and y 20 to 139: (649, 30) is one pixel left of it, (799, 139)
    // is its last row at the window's last column, and (799, 140) is the first row below it.
    expect_points(*image, {
        { 0, 0, kBar, "bar, top left" },
        { 400, 41, kBar, "bar, last row" },
        { 649, 30, kBar, "bar, left of the menu" },
        { 0, 42, kPage, "page, first row" },
        { 400, 300, kPage, "page, middle" },
        { 799, 599, kPage, "page, bottom right" },
        { 650, 20, kMenu, "menu over the bar" },
        { 700, 100, kMenu, "menu over the page" },
        { 799, 139, kMenu, "menu cut at the window's edge" },
        { 799, 140, kPage, "page below the menu" },
    });
    // Setting QM_KEEP_BROWSER_FILES keeps the picture for inspection.
    if (!std::getenv("QM_KEEP_BROWSER_FILES"))
        std::filesystem::remove(path);

    // Hidden: what it covered shows again; with nothing left, the background.
    ASSERT_TRUE(app().post_and_wait<bool>([this] { app().hide_view("menu"); return true; }, kDeadline));
    // compose_window_png returns the PNG bytes in memory, so no file is written for the later
    // checks.
    auto without_menu = platform::compose_window_png(app(), "main");
    ASSERT_TRUE(without_menu) << without_menu.error();
    image = platform::decode_png(*without_menu);
    ASSERT_TRUE(image) << image.error();
    expect_points(*image, { { 700, 30, kBar, "bar where the menu was" }, { 700, 100, kPage, "page where the menu was" } });

    ASSERT_TRUE(app().post_and_wait<bool>([this] { app().hide_view("bar"); app().hide_view("page"); return true; }, kDeadline));
    auto empty = platform::compose_window_png(app(), "main");
    ASSERT_TRUE(empty) << empty.error();
    image = platform::decode_png(*empty);
    ASSERT_TRUE(image) << image.error();
    // Both corners are checked because with every view hidden the whole window should be
    // background.
    expect_points(*image, { { 0, 0, kBackground, "nothing shown" }, { 799, 599, kBackground, "nothing shown" } });
}

TEST_F(DisplayTest, UnknownWindowIsAnErrorNotAPicture)
{
    // An unknown label fails with an error that names it, and write_window_png creates no file for
    // it.
    auto png = platform::compose_window_png(app(), "nowhere");
    ASSERT_FALSE(png);
    EXPECT_NE(png.error().find("nowhere"), std::string::npos) << png.error();
    EXPECT_FALSE(platform::write_window_png(app(), "nowhere", std::filesystem::path(::testing::TempDir()) / "never-written.png"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(::testing::TempDir()) / "never-written.png"));
}

}  // namespace
}  // namespace quillmont::testing
