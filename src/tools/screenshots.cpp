/*
 * Runs the capture tools. spawn_tool hides the tools drop-down on the UI thread, then starts run
 * on a background thread, which hands off to the screenshot here or to start_recording or
 * finish_recording. A screenshot finds the active tab's view through the Tools links and takes
 * either the whole page as tiles from plan_tiles or one picture of the viewport over DevTools.
 * Only a shot that fully succeeds replaces the stored pieces, mode, page and cut flag, together
 * and under the Tools lock. The capture window is then reloaded or built on the UI thread, posted
 * there when called from elsewhere.
 */
#include "tools/screenshots.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "platform/crypto/base64.h"
#include "shared/window_names.h"
#include "tools/recording.h"

#include <algorithm>
#include <cmath>

namespace quillmont::tools {

namespace {

using platform::App;
using platform::Json;

// The picture in a Page.captureScreenshot answer.
std::expected<std::string, std::string> picture_of(Json const& answer)
{
    auto data = answer.is_object() ? answer.find("data") : answer.end();
    // A non-object answer, a missing "data" or a non-string one all give kEmptyPictureText; a
    // string goes to base64_decode, whose result becomes the answer.
    if (!answer.is_object() || data == answer.end() || !data->is_string())
        return std::unexpected(std::string(kEmptyPictureText));
    return platform::base64_decode(data->get_ref<std::string const&>());
}

// The visible area's picture did not come: not within its limit, or it can no longer come.
bool no_picture(cdp::DevtoolsError const& error)
{
    // take_visible_area turns these two kinds into kPictureTooLongText; every other kind keeps the
    // DevTools error's own text.
    return error.kind == cdp::DevtoolsFailure::TimedOut || error.kind == cdp::DevtoolsFailure::Gone;
}

void screenshot(App& app, std::string const& mode)
{
    // Without an active view, the notice says so and the stored picture stays as it was.
    auto view = tool_page(app);
    if (!view) {
        show_notice(app, view.error());
        return;
    }
    // Any mode but "full" takes the viewport, "region" included; stored_mode still records
    // "region" so the capture window knows what was asked for.
    auto shot = mode == "full" ? take_full_page(app, *view) : take_visible_area(app, *view);
    if (!shot) {
        show_notice(app, shot.error());
        return;
    }
    auto const& links = app.state_of<Tools>().links;
    // The title is read before the Tools lock is taken, because the link locks the tab strip and
    // no other lock may be held with the Tools mutex.
    std::string page = links.active_title ? links.active_title(app) : std::string();
    {
        // All four fields change in one locked block, so a reader never pairs the pieces of one
        // shot with the mode or page of another.
        auto tools = lock_tools(app);
        tools->pieces = std::move(shot->pieces);
        tools->mode = stored_mode(mode);
        tools->page = std::move(page);
        tools->cut = shot->cut;
    }
    // The window is opened only after the lock is released, since window operations must not run
    // under the Tools mutex.
    open_capture_window(app);
}

// UI thread.
void open_capture_window_now(App& app)
{
    // An existing window asks its page to load the new picture, then is shown and focused instead
    // of being built again.
    if (app.window_by_label(shared::kCaptureWindow)) {
        app.eval_in_view(shared::kCaptureWindow, kReloadCaptureScript);
        app.show_window(shared::kCaptureWindow);
        app.focus_window(shared::kCaptureWindow);
        return;
    }
    // Without a main window both stay empty, and capture_window_size falls back to 1100 x 780.
    std::optional<platform::Rect> main_client;
    std::optional<double> main_scale;
    if (auto main = app.window_by_label(shared::kMainWindow)) {
        main_client = main->bounds;
        main_scale = main->scale_factor;
    }
    auto const size = capture_window_size(main_client, main_scale);
    // The stand-in desktop has one scale for every window: the main window's.
    double const scale = main_scale && *main_scale > 0 && std::isfinite(*main_scale) ? *main_scale : 1.0;
    // Example: at scale 1.5, a logical width of 1100 becomes 1650 physical pixels.
    auto physical = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
    auto built = app.create_window({
        .label = shared::kCaptureWindow,
        .title = "Screenshot",
        .width = physical(size.width),
        .height = physical(size.height),
        .min_width = physical(560),
        .min_height = physical(420),
        .decorations = false,
        .visible = true,
        .resizable = true,
        .always_on_top = true,
        .skip_taskbar = false,
    });
    if (!built)
        return;
    auto page = app.build_child_view(shared::kCaptureWindow, {
        .label = shared::kCaptureWindow,
        .url = "capture.html",
        .bounds = { 0, 0, physical(size.width), physical(size.height) },
        .sends_pictures = true,
    });
    // A window without its page is closed, so the next open builds both again rather than
    // reloading a window with no page.
    if (!page) {
        app.close_window(shared::kCaptureWindow);
        return;
    }
    app.focus_window(shared::kCaptureWindow);
}

}  // namespace

void spawn_tool(App& app, std::string tool, std::string mode)
{
    // The drop-down is gone before the tool starts, so no picture or recording has it in front.
    auto start = [&app, tool = std::move(tool), mode = std::move(mode)] {
        auto const& links = app.state_of<Tools>().links;
        if (links.hide_tools)
            links.hide_tools(app);
        // The tool waits on the browser, so it gets a thread of its own; tool and mode are copied
        // into that thread's lambda.
        app.spawn_background("tool " + tool, [&app, tool, mode] { run(app, tool, mode); });
    };
    if (app.loop().is_ui_thread())
        start();
    else
        app.post_view_message(std::move(start));
}

void run(App& app, std::string const& tool, std::string const& mode)
{
    if (tool == "screenshot") {
        screenshot(app, mode);
    } else if (tool == "record") {
        start_recording(app);
    } else if (tool == "stop") {
        // Only stop reports its error here; start_recording gives its own notices.
        if (auto stopped = finish_recording(app, false); !stopped)
            show_notice(app, stopped.error());
    }
    // Any other name does nothing.
}

std::expected<std::string, std::string> tool_page(App& app)
{
    auto const& links = app.state_of<Tools>().links;
    // An unset active_view link counts as no page.
    auto view = links.active_view ? links.active_view(app) : std::nullopt;
    if (!view)
        return std::unexpected(std::string(kNoPageText));
    return *view;
}

std::string stored_mode(std::string const& mode)
{
    if (mode == "full" || mode == "region")
        return mode;
    return "visible";
}

std::expected<Shot, std::string> take_full_page(App& app, std::string const& view)
{
    // A failed metrics call returns its DevTools text before any tile is asked for.
    auto metrics = cdp::devtools_call(app, view, cdp::kPageGetLayoutMetrics, Json::object(), kMetricsSeconds);
    if (!metrics)
        return std::unexpected(std::move(metrics.error().text));
    auto const plan = plan_tiles(*metrics);
    Shot shot { .cut = plan.cut };
    shot.pieces.reserve(plan.tiles.size());
    // Tiles are taken top to bottom; the first failure drops every earlier piece, so a partial
    // page is never stored.
    for (auto const& tile : plan.tiles) {
        auto answer = cdp::devtools_call(app, view, cdp::kPageCaptureScreenshot, tile_params(plan, tile), kTileSeconds);
        if (!answer)
            return std::unexpected(std::move(answer.error().text));
        auto picture = picture_of(*answer);
        if (!picture)
            return std::unexpected(picture.error());
        shot.pieces.push_back(std::move(*picture));
    }
    return shot;
}

std::expected<Shot, std::string> take_visible_area(App& app, std::string const& view)
{
    // A view the App no longer knows, such as a closed tab, fails without a DevTools call.
    if (!app.view_by_label(view))
        return std::unexpected(std::string(kPageNotReadyText));
    // What the view shows now, at its own size: the browser's picture of the viewport.
    auto answer = cdp::devtools_call(app, view, cdp::kPageCaptureScreenshot, { { "format", "png" } }, kVisibleSeconds);
    if (!answer) {
        if (no_picture(answer.error()))
            return std::unexpected(std::string(kPictureTooLongText));
        return std::unexpected(std::move(answer.error().text));
    }
    auto picture = picture_of(*answer);
    if (!picture)
        return std::unexpected(picture.error());
    return Shot { .pieces = { std::move(*picture) } };
}

WindowSize capture_window_size(std::optional<platform::Rect> main_client, std::optional<double> main_scale)
{
    // The negated test also rejects NaN; a missing, zero, negative or non-finite scale gives the
    // default size.
    if (!main_client || !main_scale || !(*main_scale > 0) || !std::isfinite(*main_scale))
        return { 1100, 780 };
    // Example: a 1920 x 1080 client at scale 1.5 is 1280 x 720 logical, and 1160 x 620 after the
    // margins; 1160 is clamped to 1100, so the result is 1100 x 620.
    double const width = std::clamp(main_client->width / *main_scale - 120, 560.0, 1100.0);
    double const height = std::clamp(main_client->height / *main_scale - 100, 420.0, 820.0);
    return { static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)) };
}

void open_capture_window(App& app)
{
    if (app.loop().is_ui_thread())
        open_capture_window_now(app);
    else
        app.post_view_message([&app] { open_capture_window_now(app); });
}

}  // namespace quillmont::tools
