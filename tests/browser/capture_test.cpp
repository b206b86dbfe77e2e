// Screenshots on real headless Chromium: a 20,000 px page taken whole in tiles and the visible
// area at the view's size, then the capture window's own page loading the pieces, an area chosen
// with the mouse, copied and saved as a PNG of that area, and the window's picture looked at.
#include "build_settings.h"
#include "platform/app/display.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/save_dialog.h"
#include "platform/files/png.h"
#include "shared/address_rules.h"
#include "shared/portal_init_script.h"
#include "support/browser_app.h"
#include "support/tool_page.h"
#include "shared/window_names.h"
#include "tools/capture_commands.h"
#include "tools/handover.h"
#include "tools/screenshots.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace quillmont::testing {
namespace {

using platform::App;
using platform::rgba;

// Colours the tall page paints: red at its top, blue around 15,500 px down and green in its last
// row, as the checks below expect.
constexpr std::uint32_t kRed = rgba(220, 20, 20);
constexpr std::uint32_t kBlue = rgba(20, 40, 200);
constexpr std::uint32_t kGreen = rgba(20, 160, 60);

// Width and height from a PNG's header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string const& bytes)
{
    // A PNG holds the eight-byte signature, a four-byte chunk length, "IHDR" at bytes 12 to 15,
    // then width at 16 and height at 20. Fewer than 24 bytes cannot hold both numbers, so such
    // input, like any other that fails these checks, gives nullopt.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // Reads four bytes big-endian. Each byte goes through uint8_t first so a char with its high
    // bit set does not sign-extend into the upper bits; bytes 00 00 03 20 give 800.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16
            | std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return std::pair(be32(16), be32(20));
}

// Compares only the three bytes above the lowest, allowing a difference of up to 6 in each, and
// ignores the lowest byte entirely: 220 against 226 passes, 220 against 227 fails.
bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 8; shift < 32; shift += 8)
        if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 6)
            return false;
    return true;
}

// Each test gets a fresh headless browser with the tall page loaded in view "page", the capture
// window's commands served as tasks and a scratch folder that TearDown removes.
class CaptureInBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        QM_REQUIRE_CHROMIUM();
        m_browser = std::make_unique<BrowserApp>();
        // The page name given here is what the screenshot records: tools->page and the default
        // file names below carry "Tall page".
        manage_tool_page(app(), "Tall page");
        // The capture window's commands run as the program runs them.
        serve_as_tasks(*m_browser, { { "capture", tools::capture_command }, { "capture_piece", tools::capture_piece_command },
                                       { "capture_out", tools::capture_out_command }, { "capture_take", tools::capture_take_command },
                                       { "capture_result", tools::capture_result_command } });
        ASSERT_TRUE(m_browser->start().has_value());
        ASSERT_TRUE(m_browser->open_view("page", site_url("tall.html"), { 0, 0, 800, 600 }).has_value());
        ASSERT_TRUE(m_browser->wait_loaded("page", "tall.html"));
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        m_folder = std::filesystem::temp_directory_path() / ("qm-capture-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override
    {
        // The browser is ended before the folder goes; errors from remove_all are ignored so a
        // leftover does not fail the test.
        m_browser.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    App& app() { return m_browser->app(); }

    void take(std::string const& mode)
    {
        // Runs the screenshot tool on another thread and blocks on get() until it returns; any
        // notice the tool left counts as a failure, and the message prints the first one, which
        // exists whenever the assertion fails.
        std::async(std::launch::async, [&] { tools::run(app(), "screenshot", mode); }).get();
        auto const seen = tool_notices(app());
        ASSERT_TRUE(seen.empty()) << seen.front();
    }

    std::vector<std::string> pieces()
    {
        // Copies the pieces while holding the tools lock, which is released when the function
        // returns.
        auto tools = tools::lock_tools(app());
        return tools->pieces;
    }

    std::vector<std::string> notices() { return tool_notices(app()); }

    // A failed evaluation yields an empty status instead of throwing.
    std::string status() { return m_browser->evaluate(shared::kCaptureWindow, "document.getElementById('status').textContent").value_or("").get<std::string>(); }

    // A pixel of the capture page's canvas.
    std::uint32_t canvas_pixel(int x, int y)
    {
        auto value = m_browser->evaluate(shared::kCaptureWindow,
            "Array.from(document.getElementById('picture').getContext('2d').getImageData(" + std::to_string(x) + ","
                + std::to_string(y) + ",1,1).data)");
        // 0 stands for a pixel that could not be read: a failed evaluation or a result that is not
        // four channel values.
        if (!value || !value->is_array() || value->size() != 4)
            return 0;
        auto const& p = *value;
        return rgba(p[0].get<int>(), p[1].get<int>(), p[2].get<int>(), p[3].get<int>());
    }

    std::expected<platform::Json, platform::DevtoolsError> mouse(std::string const& type, double x, double y, int buttons)
    {
        // Sends the mouse event through DevTools to the capture view; buttons 1 means the left
        // button is held, 0 that it is released, and a call waits at most 10 seconds.
        return app().engine().devtools_call("capture", "Input.dispatchMouseEvent",
            { { "type", type }, { "x", x }, { "y", y }, { "button", "left" }, { "buttons", buttons }, { "clickCount", 1 } },
            std::chrono::seconds(10));
    }

    std::unique_ptr<BrowserApp> m_browser;
    std::filesystem::path m_folder;
};

TEST_F(CaptureInBrowser, FullPageComesInTilesAndTheWindowShowsThem)
{
    // The page's own width: the view's 800 pixels less the scroll bar.
    auto const page_width = m_browser->evaluate("page", "document.documentElement.scrollWidth").value_or(0).get<std::uint32_t>();
    // Also guards against value_or(0): a failed evaluation gives 0 and stops the test here.
    ASSERT_GT(page_width, 700u);
    take("full");
    // page_width x 20,000 CSS pixels at ratio 1: no scaling, tiles of 8,000.
    auto const shot = pieces();
    // 20,000 px in tiles of at most 8,000: two full tiles and a 4,000 px remainder, so three
    // pieces.
    ASSERT_EQ(shot.size(), 3u);
    std::pair<std::uint32_t, std::uint32_t> const sizes[] = { { page_width, 8000 }, { page_width, 8000 }, { page_width, 4000 } };
    for (std::size_t i = 0; i < shot.size(); ++i)
        EXPECT_EQ(png_size(shot[i]), sizes[i]) << "piece " << i;
    // max_height lets the decoder accept an 8,000 px tall tile.
    auto top = platform::decode_png(shot[0], { .max_height = 8000 });
    ASSERT_TRUE(top.has_value()) << top.error();
    EXPECT_TRUE(near(top->pixel(10, 10), kRed));
    auto middle = platform::decode_png(shot[1], { .max_height = 8000 });
    ASSERT_TRUE(middle.has_value());
    // The second tile starts at 8,000, so its row 7,500 is page row 15,500.
    EXPECT_TRUE(near(middle->pixel(400, 7500), kBlue));  // 15,500 on the page
    auto bottom = platform::decode_png(shot[2], { .max_height = 8000 });
    ASSERT_TRUE(bottom.has_value());
    // 8,000 + 8,000 + 3,999 = 19,999, the page's last row.
    EXPECT_TRUE(near(bottom->pixel(400, 3999), kGreen));
    {
        auto tools = tools::lock_tools(app());
        EXPECT_EQ(tools->mode, "full");
        EXPECT_EQ(tools->page, "Tall page");
        EXPECT_FALSE(tools->cut);
    }

    // The capture window opens on its own page, which fetches and stacks the pieces.
    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow,
        "document.getElementById('picture').height === 20000 && document.getElementById('overlay').hidden"));
    // The canvas takes the page's width, which excludes the scroll bar, not the view's 800.
    EXPECT_EQ(m_browser->evaluate(shared::kCaptureWindow, "document.getElementById('picture').width").value_or(0), page_width);
    EXPECT_EQ(status(), std::to_string(page_width) + " x 20000");
    EXPECT_TRUE(near(canvas_pixel(10, 10), kRed));
    EXPECT_TRUE(near(canvas_pixel(400, 15500), kBlue));
    EXPECT_TRUE(near(canvas_pixel(400, 19999), kGreen));
    // The full-page mode button is shown as the checked one.
    EXPECT_EQ(m_browser->evaluate(shared::kCaptureWindow, "document.querySelector('[data-mode=full]').getAttribute('aria-checked')"), "true");
    // The window's own call receives CaptureInfo with its members in their declared order.
    auto const info = m_browser->evaluate(shared::kCaptureWindow, "window.__QM_INVOKE__('capture', { action: { kind: 'info' } }).then(JSON.stringify)");
    ASSERT_TRUE(info) << info.error();
    // Compared as an exact string, so the members' order and their values both count.
    EXPECT_EQ(*info, R"({"mode":"full","pieces":3,"page":"Tall page","cut":false})");
}

TEST_F(CaptureInBrowser, AreaIsChosenWithTheMouseCopiedAndSaved)
{
    take("visible");
    auto const shot = pieces();
    ASSERT_EQ(shot.size(), 1u);
    // The visible area is taken at the view's full 800 x 600, unlike the full page's width without
    // the scroll bar.
    EXPECT_EQ(png_size(shot[0]), std::pair(800u, 600u));  // the view's size

    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow,
        "document.getElementById('picture').width === 800 && document.getElementById('overlay').hidden"));
    EXPECT_TRUE(near(canvas_pixel(20, 20), kRed));
    // "Select an area" works on the picture already there.
    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow, "document.querySelector('[data-mode=region]').click(), true").has_value());
    EXPECT_EQ(status(), "Drag over the part you want.");
    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow, "document.getElementById('copy').click(), true").has_value());
    // Copying before any area is chosen only changes the hint; the clipboard count stays at zero.
    EXPECT_EQ(status(), "Drag over the part you want first.");
    EXPECT_EQ(platform::clipboard(app()).writes(), 0u);

    // Drag from (100, 50) to (300, 170) in picture pixels, wherever the canvas sits on screen.
    auto rect = m_browser->evaluate(shared::kCaptureWindow,
        "(() => { const r = document.getElementById('picture').getBoundingClientRect();"
        " return [r.left, r.top, r.width / document.getElementById('picture').width]; })()");
    ASSERT_TRUE(rect.has_value() && rect->is_array());
    // k is on-screen CSS pixels per picture pixel: a canvas shown 560 wide for an 800 wide picture
    // gives 0.7, so picture x 100 lands at left + 70.
    double const left = (*rect)[0].get<double>(), top = (*rect)[1].get<double>(), k = (*rect)[2].get<double>();
    ASSERT_GT(k, 0.5);
    ASSERT_TRUE(mouse("mousePressed", left + 100 * k, top + 50 * k, 1).has_value());
    // A move between press and release lets the page see a drag rather than a click.
    ASSERT_TRUE(mouse("mouseMoved", left + 200 * k, top + 110 * k, 1).has_value());
    ASSERT_TRUE(mouse("mouseMoved", left + 300 * k, top + 170 * k, 1).has_value());
    ASSERT_TRUE(mouse("mouseReleased", left + 300 * k, top + 170 * k, 0).has_value());
    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow, "document.getElementById('status').textContent.includes(' x ')"));
    auto const chosen = status();
    auto const x = chosen.find(" x ");
    // The status reads "W x H"; the parts before and after " x " are parsed, and ±2 allows for
    // rounding through k.
    int const width = std::stoi(chosen.substr(0, x)), height = std::stoi(chosen.substr(x + 3));
    EXPECT_NEAR(width, 200, 2);
    EXPECT_NEAR(height, 120, 2);
    EXPECT_TRUE(m_browser->evaluate(shared::kCaptureWindow, "!document.getElementById('box').hidden").value_or(false).get<bool>());

    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow, "document.getElementById('copy').click(), true").has_value());
    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow,
        "document.getElementById('status').textContent === 'Copied. Paste it anywhere with Ctrl+V.'"));
    auto copied = platform::clipboard(app()).image();
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->width, width);
    EXPECT_EQ(copied->height, height);
    // The area's top-left corner is picture point (100, 50), inside the red top of the page.
    EXPECT_TRUE(near(copied->pixel(0, 0), kRed));

    auto const target = m_folder / "area.png";
    // The queued answer makes the next save dialog return this path without anyone choosing it.
    platform::save_dialog(app()).queue_answer(target);
    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow,
        "document.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true })), true").has_value());
    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow, "document.getElementById('status').textContent === 'Saved.'"));
    std::ifstream in(target, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(png_size(bytes.str()), std::pair(std::uint32_t(width), std::uint32_t(height)));
    auto const asked = platform::save_dialog(app()).asked();
    ASSERT_EQ(asked.size(), 1u);
    // One dialog was asked, and its suggested name begins with the program and page names.
    EXPECT_TRUE(asked[0].default_name.starts_with("Quillmont Tall page 20")) << asked[0].default_name;

    // Escape drops the selection first; the window stays.
    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow,
        "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), true").has_value());
    // The first Escape only clears the selection: the status returns to the drag prompt.
    EXPECT_EQ(status(), "Drag over the part you want.");

    // What the window shows: the shot on its stage, under the header. Kept for a look by eye.
    auto picture = platform::compose_window_png(app(), shared::kCaptureWindow);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    // Setting QM_KEEP_CAPTURE_PICTURE to a path writes the composed window picture there.
    if (char const* keep = std::getenv("QM_KEEP_CAPTURE_PICTURE"))
        std::ofstream(keep, std::ios::binary) << *picture;
    auto drawn = platform::decode_png(*picture);
    ASSERT_TRUE(drawn.has_value());
    int red = 0;
    // Samples every fourth pixel each way, so more than 1,000 red samples means a red area of
    // roughly 16,000 pixels or more.
    for (int y = 0; y < drawn->height; y += 4)
        for (int xx = 0; xx < drawn->width; xx += 4)
            red += near(drawn->pixel(xx, y), kRed) ? 1 : 0;
    EXPECT_GT(red, 1000) << "the window does not show the red top of the page";
}

// "Save to Files": the picture is announced to the fixture portal's tab, which takes it through
// `capture_take` and reports through `capture_result`; the title bar says so and the link is copied.
TEST_F(CaptureInBrowser, SaveToFilesHandsThePictureToThePortal)
{
    // The init script puts __QM_DESKTOP__ and portal into the tab before its page runs; the wait
    // below confirms both exist before the shot.
    auto const script = shared::portal_init_script("9.8.7", shared::portal_origin(), internal_url("index.html"));
    ASSERT_TRUE(m_browser->open_view("tab-1", std::string("https://") + build::kPortalHost + "/crm/", { 0, 0, 800, 600 }, "main", { script })
                    .has_value());
    ASSERT_TRUE(m_browser->wait_loaded("tab-1", "/crm/"));
    ASSERT_TRUE(m_browser->wait_for_script("tab-1", "!!window.__QM_DESKTOP__ && !!window.portal"));
    take("visible");
    ASSERT_TRUE(m_browser->wait_for_script(shared::kCaptureWindow,
        "document.getElementById('picture').width === 800 && document.getElementById('overlay').hidden"));
    ASSERT_TRUE(m_browser->evaluate(shared::kCaptureWindow, "document.getElementById('files').click(), true").has_value());

    std::string const saved = "Screenshot saved to Files. The link is copied, ready to paste.";
    // Waits until the notices are exactly this one message, neither more nor another.
    ASSERT_TRUE(wait_until([&] { return notices() == std::vector<std::string> { saved }; })) << ::testing::PrintToString(notices());
    auto const log = m_browser->evaluate("tab-1",
        "(() => { const find = (k) => portal.log.find(e => e.kind === k); return [find('save-capture').detail, find('capture-stored').detail]; })()");
    ASSERT_TRUE(log.has_value()) << log.error();
    auto const& announced = (*log)[0];
    auto const& stored = (*log)[1];
    EXPECT_EQ(announced["kind"], "image");
    EXPECT_EQ(announced["mime"], "image/png");
    EXPECT_TRUE(announced["name"].get<std::string>().starts_with("Quillmont Tall page 20")) << announced.dump();
    // The portal stored the same file it was told about, with the same size.
    EXPECT_EQ(stored["id"], announced["id"]);
    EXPECT_GT(stored["size"].get<std::size_t>(), 1000u);
    EXPECT_EQ(stored["size"], announced["size"]);
    auto const link = platform::clipboard(app()).text();
    ASSERT_TRUE(link.has_value());
    EXPECT_TRUE(link->starts_with(std::string("https://") + build::kPortalHost + "/files/Quillmont%20Tall%20page%20")) << *link;
    // The file was served once and is gone.
    EXPECT_TRUE(tools::lock_tools(app())->pending.empty());
    auto again = m_browser->evaluate("tab-1", "__QM_DESKTOP__.takeCapture(" + announced["id"].dump() + ").then(() => 'served', e => String(e && e.message ? e.message : e))");
    // A second take of the same id gets the error for a file that is gone.
    EXPECT_EQ(again, "That file is gone. Take it again.");
}

}  // namespace
}  // namespace quillmont::testing
