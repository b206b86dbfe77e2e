// The capture tools on the fake engine: the tiling rule, the file-name rule, the picture output
// and the capture window's commands, and the screenshot runner with scripted browser answers.
#include "shared/window_names.h"
#include "platform/crypto/base64.h"
#include "platform/desktop/clipboard.h"
#include "platform/desktop/save_dialog.h"
#include "platform/files/png.h"
#include "tabs/tab_views.h"
#include "tests/unit/support/scratch.h"
#include "tests/unit/support/tools_app.h"
#include "tools/capture_commands.h"
#include "tools/screenshots.h"
#include "tools/tiling.h"
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

namespace quillmont::tools {
namespace {

using platform::Json;

// Turns (offset, height) pairs into Tiles, so each expected plan reads as a list of strips down
// the page.
std::vector<Tile> tiles(std::initializer_list<std::pair<double, double>> list)
{
    std::vector<Tile> out;
    for (auto [y, h] : list)
        out.push_back({ y, h });
    return out;
}

// Shapes an answer like Page.getLayoutMetrics. cssContentSize always carries the given width and
// height. contentSize, with height 1, is added only when a device width is given. The sizes are
// Json so that cases can pass values that are not numbers. The cases show the ratio as device
// width over CSS width: 2560 / 1280 = 2.
Json metrics(Json css_width, Json css_height, std::optional<Json> device_width)
{
    Json answer = { { "cssContentSize", { { "x", 0 }, { "y", 0 }, { "width", css_width }, { "height", css_height } } } };
    if (device_width)
        answer["contentSize"] = { { "width", *device_width }, { "height", 1 } };
    return answer;
}

// In every case the step is 8,000 divided by ratio times scale, rounded down: 8,000 / (2 x 0.75) =
// 5,333. The last tile takes the rest, 20,000 - 15,999 = 4,001. Both shrunk cases end 30,000
// device pixels high: 20,000 x 2 x 0.75 and 40,000 x 1 x 0.75. A height of 0, or a missing or
// non-numeric size, becomes 1.
TEST(Tiling, PlansFollowTheBoundsOfAFullPagePicture)
{
    struct Case {
        char const* name;
        Json answer;
        double width, ratio, height, scale, step;
        std::vector<Tile> tiles;
        bool cut;
    };
    Case const cases[] = {
        { "one screen", metrics(1000, 1000, 1000), 1000, 1, 1000, 1, 8000, tiles({ { 0, 1000 } }), false },
        { "ratio 2, limited by the height", metrics(1280, 20000, 2560), 1280, 2, 20000, 0.75, 5333,
            tiles({ { 0, 5333 }, { 5333, 5333 }, { 10666, 5333 }, { 15999, 4001 } }), false },
        { "60,000 px is cut at 40,000", metrics(1280, 60000, 1280), 1280, 1, 40000, 0.75, 10666,
            tiles({ { 0, 10666 }, { 10666, 10666 }, { 21332, 10666 }, { 31998, 8002 } }), true },
        { "no contentSize: ratio 1", metrics(1000, 1000, std::nullopt), 1000, 1, 1000, 1, 8000, tiles({ { 0, 1000 } }), false },
        { "ratio 0.3 is raised to 0.5", metrics(1000, 1000, 300), 1000, 0.5, 1000, 1, 16000, tiles({ { 0, 1000 } }), false },
        { "ratio 6 is lowered to 4", metrics(1000, 1000, 6000), 1000, 4, 1000, 1, 2000, tiles({ { 0, 1000 } }), false },
        { "height 0: one tile of 1", metrics(800, 0, 800), 800, 1, 1, 1, 8000, tiles({ { 0, 1 } }), false },
        { "no size at all", Json::object(), 1, 1, 1, 1, 8000, tiles({ { 0, 1 } }), false },
        { "sizes that are not numbers", metrics("wide", nullptr, "x"), 1, 1, 1, 1, 8000, tiles({ { 0, 1 } }), false },
        { "exactly 40,000 is not cut", metrics(100, 40000, 100), 100, 1, 40000, 0.75, 10666,
            tiles({ { 0, 10666 }, { 10666, 10666 }, { 21332, 10666 }, { 31998, 8002 } }), false },
        // A page a million pixels wide keeps its first 16,384 pixels; the budget then allows
        // sqrt(200,000,000 / (16,384 x 1,000)) = 3.49, so nothing is shrunk.
        { "the width is capped", metrics(1'000'000, 1000, 1'000'000), 16384, 1, 1000, 1, 8000, tiles({ { 0, 1000 } }), false },
        { "a small tile step is raised to 500", metrics(200, 30000, 800), 200, 4, 30000, 0.25, 8000,
            tiles({ { 0, 8000 }, { 8000, 8000 }, { 16000, 8000 }, { 24000, 6000 } }), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const plan = plan_tiles(c.answer);
        EXPECT_DOUBLE_EQ(plan.width, c.width);
        EXPECT_DOUBLE_EQ(plan.ratio, c.ratio);
        EXPECT_DOUBLE_EQ(plan.height, c.height);
        // Scale alone is compared with a tolerance, since it comes from a division or root rather
        // than an exact copy.
        EXPECT_NEAR(plan.scale, c.scale, 1e-12);
        EXPECT_DOUBLE_EQ(plan.step, c.step);
        EXPECT_EQ(plan.tiles, c.tiles);
        EXPECT_EQ(plan.cut, c.cut);
        // Whatever the page, the picture stays within the budget and the height cap.
        EXPECT_LE(plan.width * plan.height * std::pow(plan.ratio * plan.scale, 2), kMaxDevicePixels * (1 + 1e-9));
        EXPECT_LE(plan.height * plan.ratio * plan.scale, kMaxPictureHeight * (1 + 1e-9));
    }
}

// The second tile's clip starts at x 0 and spans the plan's width. Its y and height come from the
// tile, and its scale from the plan.
TEST(Tiling, TileParametersClipThePage)
{
    auto const plan = plan_tiles(metrics(1280, 20000, 2560));
    EXPECT_EQ(tile_params(plan, plan.tiles[1]),
        (Json { { "format", "png" }, { "captureBeyondViewport", true }, { "fromSurface", true },
            { "clip", { { "x", 0 }, { "y", 5333.0 }, { "width", 1280.0 }, { "height", 5333.0 }, { "scale", 0.75 } } } }));
}

// tm_year counts from 1900 and tm_mon from 0, so this is 4 March 2026 at 09:05:07, written as
// 2026-03-04 09.05.07.
TEST(CaptureFileName, NamesFromTitleExtraWordAndLocalTime)
{
    std::tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    std::string const seventy = "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghij";
    struct Case {
        std::string title;
        char const* extension;
        char const* extra;
        std::string name;
    };
    // Colons, slashes, control characters, U+0085 and no-break spaces all turn into single blanks.
    // Runs of blanks collapse, and the ends are trimmed. A title of only such characters, or
    // "Quillmont" itself, adds nothing after the prefix. The seventy case shows the 60-character
    // clip comes after that clean-up, since its trailing blank survives.
    Case const cases[] = {
        { "Inbox: new/old", "png", "", "Quillmont Inbox new old 2026-03-04 09.05.07.png" },
        { "Inbox: new/old", "webm", "recording", "Quillmont recording Inbox new old 2026-03-04 09.05.07.webm" },
        { "Quillmont", "png", "", "Quillmont 2026-03-04 09.05.07.png" },
        { "", "jpg", "", "Quillmont 2026-03-04 09.05.07.jpg" },
        // 70 characters keep their first 60.
        { std::string(70, 'x'), "png", "", "Quillmont " + std::string(60, 'x') + " 2026-03-04 09.05.07.png" },
        // The 60th character is a blank between two words: it stays, two blanks before the date.
        { seventy, "png", "", "Quillmont " + seventy.substr(0, 60) + " 2026-03-04 09.05.07.png" },
        { " \\/:*?\"<>| \t\x7f", "png", "", "Quillmont 2026-03-04 09.05.07.png" },
        { "  Deals\x01\xC2\x85of\xC2\xA0the   week\n", "png", "", "Quillmont Deals of the week 2026-03-04 09.05.07.png" },
        { "Zoë — Überblick", "png", "", "Quillmont Zoë — Überblick 2026-03-04 09.05.07.png" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(capture_file_name(c.title, c.extension, c.extra, local), c.name);
    }
    // Checks the seventy case's premise: 70 characters, with the 60th a blank.
    ASSERT_EQ(seventy.size(), 70u);
    EXPECT_EQ(seventy[59], ' ');
}

TEST(CaptureAction, ReadsTheTaggedAction)
{
    // Each kind reads into its own variant; retake also carries its mode.
    EXPECT_EQ(read_capture_action(Json { { "kind", "info" } }), CaptureAction(capture_action::Info {}));
    EXPECT_EQ(read_capture_action(Json { { "kind", "retake" }, { "mode", "full" } }), CaptureAction(capture_action::Retake { "full" }));
    EXPECT_EQ(read_capture_action(Json { { "kind", "close" } }), CaptureAction(capture_action::Close {}));
    // Refused: retake without a mode, an unknown kind, a missing kind, a bare string, and a kind
    // that is not a string.
    for (Json const& bad : { Json { { "kind", "retake" } }, Json { { "kind", "open" } }, Json { { "mode", "full" } }, Json("info"),
             Json { { "kind", 3 } } })
        EXPECT_FALSE(read_capture_action(bad).has_value()) << bad.dump();
}

std::string small_png(int width = 2, int height = 2, std::uint32_t colour = platform::rgba(200, 10, 10))
{
    // The encode result is dereferenced as it is. Unless told otherwise, the picture is 2 x 2 in
    // one colour, which CopyPutsThePixelsOnTheClipboard reads back.
    return *platform::encode_png(platform::RgbaImage::filled(width, height, colour));
}

std::string read_file(std::filesystem::path const& path)
{
    // Binary mode, so the bytes come back exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The App with the tab strip and the capture record, one portal tab open.
class Capture : public testing_support::ToolsAppTest {
protected:
    void SetUp() override
    {
        ToolsAppTest::SetUp();
        // Clears the save dialog after the base set-up, before each test runs.
        platform::save_dialog(app()).clear();
    }

    void open_portal_tab()
    {
        // The tab must open; pump then lets the UI thread run what the opening posted.
        ASSERT_TRUE(tabs::open_tab(app(), "/crm", true).has_value());
        pump();
    }

    std::optional<std::string> notice()
    {
        // Read under the tab lock; no notice gives nullopt.
        auto tabs = tabs::lock_tabs(app());
        return tabs->notice ? std::optional(tabs->notice->text) : std::nullopt;
    }

    // Runs a tool as its own thread would, then lets the UI thread do what it posted.
    void run_tool(std::string const& tool, std::string const& mode)
    {
        // get() blocks until the tool has returned on its own thread. Only then does pump run the
        // UI work the tool posted.
        std::async(std::launch::async, [&] { run(app(), tool, mode); }).get();
        pump();
    }

    void store(std::vector<std::string> pieces, std::string mode = "visible", std::string page = "Deals", bool cut = false)
    {
        // Fills the capture record as an earlier shot would have left it, under the tools lock.
        auto tools = lock_tools(app());
        tools->pieces = std::move(pieces);
        tools->mode = std::move(mode);
        tools->page = std::move(page);
        tools->cut = cut;
    }

    // Runs a command body and gives its answer: the JSON, "bytes:<n>", or "error:<text>".
    template<typename Body>
    std::string command(Body body, std::string const& name, platform::CallBody call_body, std::string const& view = shared::kCaptureWindow)
    {
        // The view's label serves as both window and view label. With the default, the caller is
        // the capture window; passing "tab-1" tests the refusal.
        platform::CallerView const caller { view, view, "http://quillmont.localhost/capture.html" };
        std::promise<platform::CallAnswer> answered;
        auto future = answered.get_future();
        // The answer callback fulfils the promise. std::promise throws if set twice, so a second
        // answer fails the test.
        platform::CommandCall call(name, caller, std::move(call_body),
            [&answered](platform::CallAnswer answer) { answered.set_value(std::move(answer)); });
        // The body runs on another thread and returns. After pump, future.get() waits for the
        // answer, so a body that never answers would block here.
        std::async(std::launch::async, [&] { body(app(), std::move(call), caller); }).get();
        pump();
        auto answer = future.get();
        if (auto const* json = std::get_if<platform::AnswerJson>(&answer))
            return json->dump();
        if (auto const* bytes = std::get_if<platform::CallBytes>(&answer))
            return "bytes:" + std::to_string(bytes->bytes.size());
        return "error:" + std::get<platform::CallError>(answer).text;
    }

    static platform::RawBody picture_body(std::string bytes, std::string action, std::string type)
    {
        // The header names are lower-case, as read_call_payload stores them.
        return { std::move(bytes), { { "x-qm-action", std::move(action) }, { "x-qm-type", std::move(type) } } };
    }
};

TEST_F(Capture, OutputChecksSizeThenTypeThenAction)
{
    struct Case {
        std::size_t size;
        char const* mime;
        char const* action;
        std::expected<std::string, std::string> result;
    };
    // Size is checked first: 0 and 62,914,561 get the size refusal whatever their type and action.
    // At 62,914,560 the size passes, so the type is judged next, and then the action. JPEG passes
    // the type check but not copy.
    Case const cases[] = {
        { 0, "image/png", "copy", std::unexpected("That picture is empty or too big.") },
        { 62'914'561, "image/gif", "nope", std::unexpected("That picture is empty or too big.") },
        { 62'914'560, "image/gif", "nope", std::unexpected("Only PNG and JPEG pictures.") },
        { 62'914'560, "image/jpeg", "nope", std::unexpected("Unknown action.") },
        { 1, "", "copy", std::unexpected("Only PNG and JPEG pictures.") },
        { 1, "image/jpeg", "copy", std::unexpected("Copy takes a PNG picture.") },
        { 1, "image/png", "", std::unexpected("Unknown action.") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.mime + " " + c.action);
        EXPECT_EQ(output_picture(app(), c.action, c.mime, std::string(c.size, 'p')), c.result);
    }
    // None of them reached the clipboard or a dialog.
    EXPECT_EQ(platform::clipboard(app()).writes(), 0u);
    EXPECT_TRUE(platform::save_dialog(app()).asked().empty());
}

TEST_F(Capture, CopyPutsThePixelsOnTheClipboard)
{
    EXPECT_EQ(output_picture(app(), "copy", "image/png", small_png(3, 2)), "Copied. Paste it anywhere with Ctrl+V.");
    auto image = platform::clipboard(app()).image();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    // (2, 1) is the last pixel of a 3 x 2 picture, so the whole picture was decoded into the fill
    // colour.
    EXPECT_EQ(image->pixel(2, 1), platform::rgba(200, 10, 10));

    auto const writes = platform::clipboard(app()).writes();
    // The bytes begin like a PNG signature but are not a picture. The refusal text starts with
    // "PNG ", and the write count stays as it was.
    auto broken = output_picture(app(), "copy", "image/png", "\x89PNG but not really");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("PNG ")) << broken.error();
    EXPECT_EQ(platform::clipboard(app()).writes(), writes);
}

TEST_F(Capture, SaveAsksWhereAndWritesTheFileWhole)
{
    test::ScratchDir scratch;
    // The stored page title is what the proposed file name is built from.
    store({}, "visible", "Inbox: new/old");
    auto const bytes = small_png();

    // Cancelled: the empty text, nothing written.
    platform::save_dialog(app()).queue_answer(std::nullopt);
    EXPECT_EQ(output_picture(app(), "save", "image/png", bytes), "");
    auto const asked = platform::save_dialog(app()).asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save screenshot");
    EXPECT_EQ(asked[0].filter_name, "PNG picture");
    EXPECT_EQ(asked[0].filter_extension, "png");
    // The title's colon and slash are gone, and the date follows.
    EXPECT_TRUE(asked[0].default_name.starts_with("Quillmont Inbox new old 20")) << asked[0].default_name;
    EXPECT_TRUE(asked[0].default_name.ends_with(".png"));
    ASSERT_TRUE(asked[0].folder.has_value());
    EXPECT_EQ(asked[0].folder->filename(), "Quillmont");
    // The proposed folder, named Quillmont, exists by the time the dialog is asked.
    EXPECT_TRUE(std::filesystem::is_directory(*asked[0].folder));

    // A chosen path is written, replacing what was there.
    auto const chosen = scratch.path() / "shot.jpg";
    { std::ofstream(chosen) << "old"; }
    platform::save_dialog(app()).queue_answer(chosen);
    EXPECT_EQ(output_picture(app(), "save", "image/jpeg", bytes), "Saved.");
    // The file now holds exactly the new bytes, with no trace of "old". It keeps the .jpg name the
    // dialog gave, and the filter follows the MIME type.
    EXPECT_EQ(read_file(chosen), bytes);
    EXPECT_EQ(platform::save_dialog(app()).asked().back().filter_name, "JPEG picture");

    // A folder that cannot be written to.
    auto const locked = scratch.path() / "locked";
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0500);
    if (::access(locked.c_str(), W_OK) != 0) {
        platform::save_dialog(app()).queue_answer(locked / "shot.png");
        auto refused = output_picture(app(), "save", "image/png", bytes);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("Could not save it: ")) << refused.error();
        EXPECT_FALSE(std::filesystem::exists(locked / "shot.png"));
    }
    ::chmod(locked.c_str(), 0700);
}

// The proposed name carries the time of the App's clock, which the test sets, not the system's.
TEST_F(Capture, TheProposedNameCarriesTheTimeOfTheAppsClock)
{
    // The stored page title gives "Deals" in the proposed name.
    store({}, "visible", "Deals");
    platform::save_dialog(app()).queue_answer(std::nullopt);
    EXPECT_EQ(output_picture(app(), "save", "image/png", small_png()), "");
    ASSERT_EQ(platform::save_dialog(app()).asked().size(), 1u);
    // The expected name uses clock_local_time(), the App's clock, as its time.
    EXPECT_EQ(platform::save_dialog(app()).asked()[0].default_name, capture_file_name("Deals", "png", "", clock_local_time()));
}

TEST_F(Capture, SaveWithoutAnAnswerKeepsEarlierFiles)
{
    test::ScratchDir scratch;
    // The dialog's own answer: the proposed name in the proposed folder, never over a file.
    platform::SaveDialogRequest request { .default_name = "Quillmont 2026-03-04 09.05.07.png", .folder = scratch.path() };
    auto first = platform::save_dialog(app()).ask(request);
    // Both the outer and the inner value must be present.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, scratch.path() / "Quillmont 2026-03-04 09.05.07.png");
    { std::ofstream(**first) << "first"; }
    auto second = platform::save_dialog(app()).ask(request);
    ASSERT_TRUE(second && *second);
    // The first name is now taken, so the next answer adds " (2)" before the extension.
    EXPECT_EQ(**second, scratch.path() / "Quillmont 2026-03-04 09.05.07 (2).png");
}

TEST_F(Capture, CommandsDescribeServeAndRefuse)
{
    // Two pieces, the second 4 x 4, stored with mode full, a title with quotes, and cut set.
    store({ small_png(), small_png(4, 4) }, "full", "Deals \"Q3\"", true);
    // info answers mode, piece count, page and cut, with the title's quotes escaped in the JSON.
    EXPECT_EQ(command(capture_command, "capture", Json { { "action", { { "kind", "info" } } } }),
        R"({"mode":"full","pieces":2,"page":"Deals \"Q3\"","cut":true})");
    // Index 1 answers the second piece's bytes.
    EXPECT_EQ(command(capture_piece_command, "capture_piece", Json { { "index", 1 } }), "bytes:" + std::to_string(small_png(4, 4).size()));
    // Index 2 is past the last piece.
    EXPECT_EQ(command(capture_piece_command, "capture_piece", Json { { "index", 2 } }), "error:no such piece");
    // From a tab's view the capture window's own check refuses, even for a valid index.
    EXPECT_EQ(command(capture_piece_command, "capture_piece", Json { { "index", 0 } }, "tab-1"),
        "error:only the Quillmont capture window may do this");
    // rfind at position 0 tests that the error starts with this text.
    EXPECT_EQ(command(capture_command, "capture", Json { { "action", { { "kind", "open" } } } }).rfind("error:invalid args `action`", 0), 0u);
    // Arguments given as JSON rather than a raw body carry no picture.
    EXPECT_EQ(command(capture_out_command, "capture_out", Json { { "action", "copy" } }), "error:no picture");
    // A header with a character outside visible ASCII counts as missing.
    EXPECT_EQ(command(capture_out_command, "capture_out", picture_body(small_png(), "copy", "image/png\n")),
        "error:Only PNG and JPEG pictures.");
    EXPECT_EQ(command(capture_out_command, "capture_out", picture_body(small_png(), "copy", "image/png")),
        "\"Copied. Paste it anywhere with Ctrl+V.\"");
    EXPECT_EQ(command(capture_out_command, "capture_out", picture_body(small_png(), "copy", "image/png"), "tab-1"),
        "error:only the Quillmont capture window may do this");
}

TEST_F(Capture, CloseClosesTheWindow)
{
    ASSERT_TRUE(app().create_window({ .label = shared::kCaptureWindow }).has_value());
    // close answers null and removes the capture window.
    EXPECT_EQ(command(capture_command, "capture", Json { { "action", { { "kind", "close" } } } }), "null");
    EXPECT_FALSE(app().window_by_label(shared::kCaptureWindow).has_value());
}

// The browser's answers: the layout metrics given, and for each screenshot a PNG of the clip's
// size (the visible area: 640 x 400). Records every screenshot's parameters.
struct ScriptedBrowser {
    // Defaults to the ratio-2 layout of the tiling table, which plans four tiles.
    Json layout = metrics(1280, 20000, 2560);
    // When set, each screenshot answers null data.
    bool empty_data = false;
    // Guards `shots`, which the responder fills.
    std::mutex mutex;
    std::vector<Json> shots;
};

TEST_F(Capture, FullPageIsTakenInTilesAndShown)
{
    open_portal_tab();
    auto browser = std::make_shared<ScriptedBrowser>();
    // Only Page.getLayoutMetrics and Page.captureScreenshot get scripted answers; any other method
    // gets an empty object.
    engine().set_devtools_responder([browser](std::string const&, std::string const& method, Json const& params) -> std::expected<Json, std::string> {
        if (method == "Page.getLayoutMetrics")
            return browser->layout;
        if (method != "Page.captureScreenshot")
            return Json::object();
        std::lock_guard lock(browser->mutex);
        browser->shots.push_back(params);
        if (browser->empty_data)
            return Json { { "data", nullptr } };
        // Each shot answers a PNG as wide as the number of shots so far and one pixel high, so the
        // stored pieces show their order: the fourth is 4 x 1.
        return Json { { "data", platform::base64_encode(small_png(static_cast<int>(browser->shots.size()), 1)) } };
    });

    run_tool("screenshot", "full");
    ASSERT_EQ(browser->shots.size(), 4u);
    // The fourth clip is the last tile of the ratio-2 plan, 15,999 down and 4,001 high.
    EXPECT_EQ(browser->shots[3]["clip"], (Json { { "x", 0 }, { "y", 15999.0 }, { "width", 1280.0 }, { "height", 4001.0 }, { "scale", 0.75 } }));
    {
        auto tools = lock_tools(app());
        ASSERT_EQ(tools->pieces.size(), 4u);
        // The pieces are stored in the order the shots were taken.
        EXPECT_EQ(tools->pieces[3], small_png(4, 1));
        EXPECT_EQ(tools->mode, "full");
        EXPECT_FALSE(tools->page.empty());
        EXPECT_FALSE(tools->cut);
    }
    // The window is built beside main: 1360 x 880 gives 1240 x 780, of which the width is capped.
    auto window = app().window_by_label(shared::kCaptureWindow);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->options.title, "Screenshot");
    EXPECT_EQ(window->options.width, 1100);
    EXPECT_EQ(window->options.height, 780);
    EXPECT_TRUE(window->options.always_on_top);
    EXPECT_FALSE(window->options.decorations);
    ASSERT_TRUE(app().view_by_label(shared::kCaptureWindow).has_value());
    EXPECT_NE(app().view_by_label(shared::kCaptureWindow)->url.find("capture.html"), std::string::npos);

    // A failing tile leaves the stored picture and the window as they were, and says why.
    browser->empty_data = true;
    // A page 60,000 high whose every picture comes back without data.
    browser->layout = metrics(1000, 60000, 1000);
    run_tool("screenshot", "region");
    EXPECT_EQ(notice(), "The page picture came back empty.");
    {
        auto tools = lock_tools(app());
        // The failed shot left the full shot's four pieces and its mode in place.
        EXPECT_EQ(tools->pieces.size(), 4u);
        EXPECT_EQ(tools->mode, "full");
    }

    // A second good shot reloads the open window instead of building another.
    browser->empty_data = false;
    // Counts the scripts run in the capture view before the next shot.
    auto const scripts_before = engine().view(shared::kCaptureWindow)->evals.size();
    run_tool("screenshot", "region");
    {
        auto tools = lock_tools(app());
        EXPECT_EQ(tools->pieces.size(), 1u);
        EXPECT_EQ(tools->mode, "region");
    }
    auto const scripts = engine().view(shared::kCaptureWindow)->evals;
    // Exactly one new script, the page's load call, so the open window was reused.
    ASSERT_EQ(scripts.size(), scripts_before + 1);
    EXPECT_EQ(scripts.back(), "window.__capture && window.__capture.load()");
}

TEST_F(Capture, ModesAndFailures)
{
    // Only the exact lower-case "full" and "region" are kept; anything else, including "Full" and
    // the empty text, becomes "visible".
    EXPECT_EQ(stored_mode("full"), "full");
    EXPECT_EQ(stored_mode("region"), "region");
    EXPECT_EQ(stored_mode(""), "visible");
    EXPECT_EQ(stored_mode("Full"), "visible");

    // No tab: the notice, and no window.
    run_tool("screenshot", "visible");
    EXPECT_EQ(notice(), "There is no page to use this on.");
    EXPECT_FALSE(app().window_by_label(shared::kCaptureWindow).has_value());

    // The visible area whose answer never comes.
    open_portal_tab();
    store({ "kept" });
    // The sender never calls `done`, so only the runner's own wait ends the shot. It then shows
    // the too-long notice and leaves the stored piece as it was.
    engine().set_devtools_sender([](std::string const&, std::string const&, Json const&, platform::DevtoolsDone) { });
    run_tool("screenshot", "visible");
    EXPECT_EQ(notice(), "The picture took too long.");
    EXPECT_EQ(lock_tools(app())->pieces, std::vector<std::string> { "kept" });

    // An unknown tool does nothing.
    run_tool("paint", "visible");
    EXPECT_FALSE(app().window_by_label(shared::kCaptureWindow).has_value());
}

// The visible area's notice follows how the picture failed, never its text: a browser wording
// of its own, or ours changing, must not turn a refusal into "took too long" or back.
TEST_F(Capture, VisibleAreaFailureNoticeFollowsTheKind)
{
    using platform::DevtoolsError;
    using platform::DevtoolsFailure;
    struct Case {
        char const* name;
        std::optional<DevtoolsError> failure;  // none: the answer is dropped unsent
        std::string notice;
    };
    std::string const took_too_long = "Page.captureScreenshot took too long.";
    // A timeout with any text, a gone browser and a dropped answer all give kPictureTooLongText. A
    // refusal shows the browser's own text, even when that text is word for word the timeout text.
    std::vector<Case> const cases {
        { "timed out, our text", DevtoolsError { DevtoolsFailure::TimedOut, took_too_long }, kPictureTooLongText },
        { "timed out, other text", DevtoolsError { DevtoolsFailure::TimedOut, "the view `tab` did not open in time" }, kPictureTooLongText },
        { "gone", DevtoolsError { DevtoolsFailure::Gone, "the browser is gone: the browser closed its pipe" }, kPictureTooLongText },
        { "dropped", std::nullopt, kPictureTooLongText },
        { "refused with our text", DevtoolsError { DevtoolsFailure::Refused, took_too_long }, took_too_long },
        { "refused", DevtoolsError { DevtoolsFailure::Refused, "Unable to capture screenshot" }, "Unable to capture screenshot" },
    };
    open_portal_tab();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        store({ "kept" });
        // Clears the notice each round, so a notice left by the last case cannot pass this one.
        tabs::lock_tabs(app())->notice.reset();
        engine().set_devtools_sender([&](std::string const&, std::string const&, Json const&, platform::DevtoolsDone done) {
            // Calls `done` only when the case has a failure; otherwise the answer is dropped
            // unsent.
            if (c.failure)
                done(std::unexpected(*c.failure));
        });
        run_tool("screenshot", "visible");
        EXPECT_EQ(notice(), c.notice);
        EXPECT_EQ(lock_tools(app())->pieces, std::vector<std::string> { "kept" });
    }
}

TEST(CaptureWindowSize, FollowsTheMainWindow)
{
    // With no main window, or with a scale of 0, the size is 1100 x 780.
    EXPECT_EQ(capture_window_size(std::nullopt, std::nullopt), (WindowSize { 1100, 780 }));
    // 1000 x 700 gives 880 x 600. At scale 2, 2000 x 1400 gives the same, so the main window's
    // size is divided by its scale first.
    EXPECT_EQ(capture_window_size(platform::Rect { 0, 0, 1000, 700 }, 1.0), (WindowSize { 880, 600 }));
    EXPECT_EQ(capture_window_size(platform::Rect { 0, 0, 2000, 1400 }, 2.0), (WindowSize { 880, 600 }));
    // A small main window still gets 560 x 420, and a very large one stops at 1100 x 820.
    EXPECT_EQ(capture_window_size(platform::Rect { 0, 0, 400, 300 }, 1.0), (WindowSize { 560, 420 }));
    EXPECT_EQ(capture_window_size(platform::Rect { 0, 0, 4000, 3000 }, 1.0), (WindowSize { 1100, 820 }));
    EXPECT_EQ(capture_window_size(platform::Rect { 0, 0, 1000, 700 }, 0.0), (WindowSize { 1100, 780 }));
}

TEST(NowMillis, BeforeTheEpochIsZero)
{
    // A time before the epoch clamps to 0; a later one passes through as a double.
    EXPECT_EQ(millis_since_epoch(-5), 0.0);
    EXPECT_EQ(millis_since_epoch(1'700'000'000'123), 1'700'000'000'123.0);
    // The system clock's reading is a count of milliseconds, so it is far above any count in
    // seconds.
    EXPECT_GT(now_millis(platform::SystemClock {}), 1.7e12);
}

}  // namespace
}  // namespace quillmont::tools
