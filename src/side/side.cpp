/*
 * Keeps the side panel view in step with the saved choice and the active tab, and slides it open
 * or closed. sync_side decides from side_shown and site_tab_active whether to build, open or close
 * the view. animate_side bumps anim_generation and starts slide_step on the UI thread. Each step
 * reposts itself through the loop's timer, so a newer slide makes every older chain stop at its
 * next step. A new document loading in the panel clears ready and last_page. Messages then wait in
 * pending until the page reports ready again, and the first record is sent even if unchanged.
 */
#include "side/side.h"

#include "build_settings.h"
#include "shared/address_rules.h"
#include "shared/portal_init_script.h"
#include "shared/settings.h"
#include "side/panel.h"

#include <algorithm>
#include <cmath>

namespace quillmont::side {
namespace {

void relayout(platform::App& app, Side const& side)
{
    if (side.links.relayout)
        side.links.relayout(app);
}

// Runs on the UI thread, now when already there.
void on_ui(platform::App& app, platform::Task task)
{
    // Callers may be worker threads, while views are only touched on the UI thread.
    if (app.loop().is_ui_thread())
        task();
    else
        app.post_view_message(std::move(task));
}

// One step of a slide, on the UI thread: steps 1 to 14 move the panel, the step after the last
// one puts it exactly at the target.
void slide_step(platform::App& app, std::uint64_t generation, std::uint32_t start, std::uint32_t target, bool open, int step)
{
    auto& side = lock_side(app);
    // A newer slide has bumped the generation, so this chain ends here.
    if (side.anim_generation.load() != generation)
        return;
    if (step <= kSlideSteps) {
        side.fraction = slide_fraction(start, target, step);
        relayout(app, side);
        app.loop().post_after(kSlideStep, [&app, generation, start, target, open, step] {
            slide_step(app, generation, start, target, open, step + 1);
        });
        return;
    }
    // The final step sets the exact target, free of rounding. Clearing animating lets a later
    // animate_side to the same end return early.
    side.fraction = target;
    side.animating = false;
    relayout(app, side);
    // The view stays, hidden, for the next opening.
    if (!open)
        app.hide_view(shared::kSideView);
}

void create_side_view(platform::App& app)
{
    if (!app.window_by_label(shared::kMainWindow))
        return;
    auto options = side_view_options(app);
    if (!options)
        return;
    // A refusal leaves the panel absent; the next sync that wants it tries again.
    if (!app.build_child_view(shared::kMainWindow, std::move(*options)))
        return;
    // The new view is built hidden; this slide shows it and moves it in.
    animate_side(app, true);
}

}  // namespace

bool site_tab_active(platform::App& app, Side const& side)
{
    return side.links.active_tab_is_site && side.links.active_tab_is_site(app);
}

Side& manage_side(platform::App& app, SideLinks links)
{
    return app.manage_state<Side>(std::move(links));
}

Side& lock_side(platform::App& app)
{
    return app.state_of<Side>();
}

std::uint32_t slide_fraction(std::uint32_t start, std::uint32_t target, int step)
{
    // Ease-out cubic. Halfway through the steps d = 0.5 and eased = 0.875, so a slide from 0 to
    // 1000 is at 875. At the last step d = 0 and the position is target.
    double const d = 1.0 - static_cast<double>(step) / kSlideSteps;
    double const eased = 1.0 - d * d * d;
    double const position = std::round(start + eased * (static_cast<double>(target) - start));
    // Clamped to the uint32 range before the cast, since converting an out-of-range double is
    // undefined.
    return static_cast<std::uint32_t>(std::clamp(position, 0.0, 4294967295.0));
}

bool side_shown(platform::App& app)
{
    auto& side = lock_side(app);
    // The choice is read from settings only once; after that the stored value answers.
    switch (side.shown.load()) {
    case SideChoice::Shown:
        return true;
    case SideChoice::Hidden:
        return false;
    case SideChoice::NotRead:
        break;
    }
    bool const closed = shared::load_settings(app).side_closed;
    auto expected = SideChoice::NotRead;
    // A choice made meanwhile wins over what the file said.
    side.shown.compare_exchange_strong(expected, closed ? SideChoice::Hidden : SideChoice::Shown);
    // Returns whatever is stored, which may be another thread's choice rather than this read's.
    return side.shown.load() == SideChoice::Shown;
}

void set_side_shown(platform::App& app, bool shown)
{
    // The choice is stored in memory first, so the sync below sees it whatever the settings write
    // does.
    lock_side(app).shown = shown ? SideChoice::Shown : SideChoice::Hidden;
    shared::update_settings(app, [shown](shared::Settings& settings) { settings.side_closed = !shown; });
    sync_side(app);
}

void sync_side(platform::App& app)
{
    auto& side = lock_side(app);
    bool const want = side_shown(app) && site_tab_active(app, side);
    bool const exists = app.view_by_label(shared::kSideView).has_value();
    if (!want) {
        if (exists)
            animate_side(app, false);
    } else if (!exists) {
        // Checked again on the UI thread, because another queued sync may have built the view
        // first.
        on_ui(app, [&app] {
            if (!app.view_by_label(shared::kSideView))
                create_side_view(app);
        });
    } else {
        animate_side(app, true);
        std::optional<nlohmann::json> message;
        {
            std::lock_guard lock(side.mutex);
            // A waiting message goes only to a ready page; otherwise it stays for the panel's
            // ready message.
            if (side.ready)
                message = std::exchange(side.pending, std::nullopt);
        }
        if (message)
            flush_panel(app, std::move(*message));
        else
            refresh_panel_page(app, std::chrono::milliseconds(0));
    }
    // Runs in every branch, so layout and title bar follow each change.
    relayout(app, side);
    if (side.links.render_bar)
        side.links.render_bar(app);
}

void animate_side(platform::App& app, bool open)
{
    auto& side = lock_side(app);
    std::uint32_t const target = open ? kOpenFraction : 0;
    // A running slide is never skipped: it may be heading to the other end, and a new generation
    // replaces it.
    if (side.fraction.load() == target && !side.animating.load())
        return;
    std::uint64_t const generation = ++side.anim_generation;
    side.animating = true;
    on_ui(app, [&app, generation, target, open] {
        auto& side = lock_side(app);
        if (side.anim_generation.load() != generation)
            return;
        if (open)
            app.show_view(shared::kSideView);
        // The slide starts from wherever an earlier one left the panel.
        slide_step(app, generation, side.fraction.load(), target, open, 1);
    });
}

void on_side_page_load(platform::App& app)
{
    auto& side = lock_side(app);
    std::lock_guard lock(side.mutex);
    // The panel stays not ready until the new page sends ready. Clearing last_page makes its first
    // record go out even if unchanged.
    side.ready = false;
    side.last_page.clear();
}

std::optional<platform::ChildViewOptions> side_view_options(platform::App& app)
{
    auto const address = shared::portal_url_for_path(kPanelPath);
    if (!address)
        return std::nullopt;
    auto const main = app.window_by_label(shared::kMainWindow);
    // Without a window or with a non-positive scale, 1.0 is used.
    double const scale = main && main->scale_factor > 0 ? main->scale_factor : 1.0;
    platform::ChildViewOptions options;
    options.label = shared::kSideView;
    options.url = address->href();
    // The top edge is the title bar's height in physical pixels: 42 logical at scale 1.5 gives 63.
    options.bounds = { 0, static_cast<int>(std::round(shared::kBarHeight * scale)), 1, 1 };
    options.visible = false;
    options.user_agent = shared::web_view_user_agent(app);
    options.init_scripts = { std::string(panel_flag_source()),
        shared::portal_init_script(build::kVersion, shared::portal_origin(), app.internal_url("index.html")) };
    auto const& side_links = lock_side(app).links;
    shared::PolicyLinks const links = side_links.policy_links ? side_links.policy_links(app) : shared::PolicyLinks {};
    auto navigation = shared::navigation_handler(app, shared::kSideView, links);
    platform::App* handle = &app;
    // The engine tells of a load's end only; a main-frame document load it lets go is the start.
    options.handlers.navigation = [handle, navigation](platform::NavigationRequest const& request) {
        auto const decision = navigation(request);
        // Only an allowed main-frame document load resets the panel state; subframe or refused
        // navigations leave it as it is.
        if (decision == platform::NavigationDecision::Allow && request.main_frame && request.kind == platform::NavigationKind::Document)
            on_side_page_load(*handle);
        return decision;
    };
    options.handlers.new_window = shared::new_window_handler(app, shared::kSideView, links);
    return options;
}

}  // namespace quillmont::side
