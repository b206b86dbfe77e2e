// The side panel beside a web-site tab: its state, when it is shown, its lazily made view on the
// portal's panel page and the slide that opens and closes it.
//
// The panel needs a few things of the tab strip (which module includes this one, so it cannot be
// included from here): they come in through SideLinks, which the start-up fills and hands to
// manage_side. A member left empty answers "no" and does nothing.
#pragma once

#include "platform/app/app.h"
#include "platform/url/url.h"
#include "shared/web_view_policies.h"
#include "shared/window_names.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::side {

inline constexpr char kPanelPath[] = "/ext/panel";
// panel_flag.js, built into the program (qm_page_script): marks the panel's main frame for the
// portal's init script, which runs after it.
std::string_view panel_flag_source();

inline constexpr int kSlideSteps = 14;
inline constexpr std::chrono::milliseconds kSlideStep { 15 };
inline constexpr std::uint32_t kOpenFraction = 1000;

struct SideLinks {
    // The active tab shows a web site.
    std::function<bool(platform::App&)> active_tab_is_site;
    // Lays the main window out again and draws the title bar; any thread.
    std::function<void(platform::App&)> relayout;
    std::function<void(platform::App&)> render_bar;
    // Where the panel's links and pop-ups go.
    std::function<shared::PolicyLinks(platform::App&)> policy_links;
    // The page record of the active tab, or none when the tab left that page during the read;
    // blocking, worker threads only.
    std::function<std::optional<nlohmann::json>(platform::App&)> read_page;
    // Shows a portal address in a portal tab that takes it, or a new tab; blocking.
    std::function<void(platform::App&, url::Url const& address)> open_in_portal_tab;
    // Clickable numbers were switched on or off for all sites; blocking.
    std::function<void(platform::App&)> apply_numbers_setting;
};

// Whether the person wants the panel; NotRead until the saved choice is first read.
enum class SideChoice : std::uint8_t { NotRead, Shown, Hidden };

struct Side {
    explicit Side(SideLinks side_links = {}) : links(std::move(side_links)) { }

    SideLinks const links;  // fixed at registration

    // Under `mutex`.
    std::mutex mutex;
    std::string last_page;                 // compact JSON of the last record posted; empty when none
    std::optional<nlohmann::json> pending;  // one message waiting for the panel
    bool ready { false };                   // the panel page said "ready" since its last load began

    std::atomic<std::uint64_t> page_generation { 0 };
    std::atomic<std::uint64_t> anim_generation { 0 };
    std::atomic<std::uint32_t> fraction { 0 };  // per mille: 0 closed, 1000 open
    std::atomic<SideChoice> shown { SideChoice::NotRead };
    std::atomic<bool> animating { false };
};

// Registers the panel's state with its links to the modules above.
Side& manage_side(platform::App& app, SideLinks links);
// The managed state; takes no lock.
Side& lock_side(platform::App& app);
// Whether the active tab shows a web site; no while the tab strip has not said.
bool site_tab_active(platform::App& app, Side const& side);

// Whether the person wants the panel (the cached setting, read from the settings at first use).
bool side_shown(platform::App& app);
// The person opened or closed the panel: kept in the settings, then applied.
void set_side_shown(platform::App& app, bool shown);
// Brings the panel in line with the rule: shown exactly when wanted and the active tab is a web site.
void sync_side(platform::App& app);
// Starts a slide towards open or closed from wherever the panel is; a newer slide supersedes it.
void animate_side(platform::App& app, bool open);
// The panel's page started loading: it is not ready and has been sent nothing; a queued message stays.
void on_side_page_load(platform::App& app);

// The eased fraction of step `step` (1..14) of a slide from `start` to `target`.
std::uint32_t slide_fraction(std::uint32_t start, std::uint32_t target, int step);

// What the panel view is built with; none without a portal address for the panel page.
std::optional<platform::ChildViewOptions> side_view_options(platform::App& app);

}  // namespace quillmont::side
