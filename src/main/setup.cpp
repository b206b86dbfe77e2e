#include "main/setup.h"

#include "kit/background_check.h"
#include "kit/commands.h"
#include "kit/kit.h"
#include "main/autostart_item.h"
#include "main/context.h"
#include "main/deep_links.h"
#include "main/switches.h"
#include "main/window_events.h"
#include "platform/app/threads.h"
#include "platform/desktop/autostart.h"
#include "platform/desktop/registry.h"
#include "platform/desktop/tray.h"
#include "platform/files/known_folders.h"
#include "platform/files/save_whole.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/settings.h"
#include "shared/toasts.h"
#include "shared/web_view_policies.h"
#include "shared/window_names.h"
#include "side/side.h"
#include "tabs/attention.h"
#include "tabs/layout.h"
#include "tabs/link_routing.h"
#include "tabs/tab_views.h"
#include "updates/updates.h"
#include "platform/log.h"
#include "platform/start_trace.h"

#include <algorithm>

namespace quillmont {

namespace {

using platform::App;

inline constexpr char kToastIdentityKey[] = "Software\\Classes\\AppUserModelId\\com.quillmont.desktop";

// Lets the system show the program's toasts with its name and icon. Every failure only skips
// the rest of this step.
void register_toast_identity(App&)
{
    auto const folder = platform::app_data_dir(shared::kIdentifier);
    auto const icon = folder / "alert-icon.png";
    auto stored = platform::write_file_whole(icon, platform::alert_icon_png());
    if (stored)
        stored = platform::registry_set_value(shared::kIdentifier, kToastIdentityKey, "DisplayName", shared::kProductName);
    if (stored)
        stored = platform::registry_set_value(shared::kIdentifier, kToastIdentityKey, "IconUri", icon.string());
    if (!stored)
        platform::log("the notifications' name and icon were not stored: " + stored.error());
}

// The portal path of a deep link the process was started with, when it names an acceptable one.
std::optional<std::string> start_link_path(std::vector<std::string> const& args)
{
    auto const prefix = std::string(shared::kDeepLinkScheme) + ":";
    auto const link = std::find_if(args.begin(), args.end(), [&](auto const& arg) { return arg.starts_with(prefix); });
    if (link == args.end())
        return std::nullopt;
    auto parsed = url::parse_url(*link);
    if (!parsed)
        return std::nullopt;
    for (auto const& [key, value] : url::query_pairs(parsed->query().value_or("")))
        if (key == "path")
            // The opening page loads this path as a whole page: never a sign-in page on another
            // program's word.
            return !shared::opens_sign_in_page(value) ? std::optional(value) : std::nullopt;
    return std::nullopt;
}

void switch_autostart_on_first_run(App& app)
{
    // Only a first run writes the file: any other start leaves it exactly as it is.
    if (shared::load_settings(app).autostart_set)
        return;
    shared::update_settings(app, [&](shared::Settings& settings) {
        if (settings.autostart_set)
            return;
        if (auto enabled = platform::autostart_enable(app); !enabled)
            platform::log("starting with the system was not switched on: " + enabled.error());
        settings.autostart_set = true;
    });
}

// The tray and its menu; answers the "Check for updates" item, which the update loop keeps.
std::expected<platform::MenuItemHandle, std::string> build_tray_menu(App& app)
{
    auto open = platform::menu_item("open", "Open Quillmont");
    auto claude = platform::menu_item("claude_code", "Set up Claude Code");
    auto enabled = platform::autostart_is_enabled(app);
    auto autostart = platform::check_menu_item("autostart", "Start with Windows",
        enabled && *enabled ? platform::Checked::Yes : platform::Checked::No);
    auto update = platform::menu_item("update", "Check for updates");
    auto quit = platform::menu_item("quit", "Quit Quillmont");
    auto separator = platform::menu_separator();
    for (auto const* item : { &open, &claude, &autostart, &update, &quit, &separator })
        if (!*item)
            return std::unexpected(item->error());
    auto menu = platform::menu_with_items({ *open, *claude, *autostart, *update, *separator, *quit });
    if (!menu)
        return std::unexpected(menu.error());

    app.manage_state<AutostartItem>(AutostartItem { *autostart });

    auto const& icon = app.context().window_icon;
    auto built = platform::build_tray(app, {
        .id = shared::kMainTray,
        .tooltip = shared::kProductName,
        .menu = *menu,
        .icon = icon.empty() ? std::nullopt : std::optional(icon),
        .menu_opens_on = platform::MenuOpensOn::RightClick,
        .on_menu_event = [](App& a, std::string const& id) { on_tray_menu_event(a, id); },
        .on_icon_event = [](App& a, platform::TrayIconEvent const& event) { on_tray_icon_event(a, event); },
    });
    if (!built)
        return std::unexpected(built.error());
    return *update;
}

// Ends the kit's background check with the App, at its next wait: the check's thread holds its
// own share of the kit and would otherwise go on after the App has gone.
struct KitStop {
    std::shared_ptr<kit::Kit> kit;
    explicit KitStop(std::shared_ptr<kit::Kit> shared) : kit(std::move(shared)) { }
    KitStop(KitStop const&) = delete;
    KitStop& operator=(KitStop const&) = delete;
    ~KitStop()
    {
        if (kit)
            kit->stop.stop();
    }
};

void start_background_threads(App& app, platform::MenuItemHandle update_item)
{
    app.manage_state<KitStop>(app.state().shared<kit::Kit>());
    platform::spawn_thread("qm-kit-check", [context = kit::kit_job_context(app)] {
        kit::kit_background_check(context, kit::kBackgroundPeriod);
    });
    updates::start_updates(app, std::move(update_item));
}

}  // namespace

std::expected<void, std::string> setup_app(App& app)
{
    using platform::trace_start_phase;
    trace_start_phase("setup began");
    auto const& args = app.command_line_args();
    auto const start_link = start_link_path(args);

    // The window and its views come first: the browser makes their pages while the rest of the
    // set-up writes its files. Nothing of theirs runs before this hook returns (their page
    // decisions and calls wait for the UI thread), so the order changes nothing they see.
    bool const hidden = std::find(args.begin(), args.end(), switches::kHidden) != args.end();
    if (auto built = app.create_window({
            .label = shared::kMainWindow,
            .title = shared::kProductName,
            .width = 1360,
            .height = 880,
            .min_width = 380,
            .min_height = 560,
            .decorations = false,
            .visible = !hidden,
            .resizable = true,
            .centred = true,
        });
        !built)
        return built;
    trace_start_phase("window made");
    // Before any view: the engine asks it for a view's first origin as soon as the view exists.
    shared::watch_permission_requests(app);

    auto const width = app.window_by_label(shared::kMainWindow)->bounds.width;
    auto const built_in_handlers = [&](std::string const& label) {
        platform::ViewHandlers handlers;
        handlers.navigation = shared::navigation_handler(app, label, tabs::routing_links(app));
        handlers.new_window = shared::new_window_handler(app, label, tabs::routing_links(app));
        return handlers;
    };
    auto bar_handlers = built_in_handlers(shared::kBarView);
    bar_handlers.page_load = shared::bar_page_load_handler(app);
    if (auto bar = app.build_child_view(shared::kMainWindow, { .label = shared::kBarView, .url = "bar.html", .bounds = { 0, 0, width, shared::kBarHeight }, .handlers = bar_handlers });
        !bar)
        return bar;
    trace_start_phase("view bar created");
    if (auto nav = app.build_child_view(shared::kMainWindow, { .label = shared::kNavView, .url = "nav.html", .bounds = { 0, shared::kBarHeight, 1, shared::kNavHeight }, .handlers = built_in_handlers(shared::kNavView) });
        !nav)
        return nav;
    app.hide_view(shared::kNavView);
    trace_start_phase("view nav created");

    auto const settings = shared::load_settings(app);
    trace_start_phase("settings loaded");
    auto const restored = tabs::restore_tabs(app, settings, start_link);
    if (auto attached = tabs::attach_restored_view(app, restored); !attached)
        return attached;
    trace_start_phase("view " + restored.label + " created");
    // A new child view shows at once; a hidden start keeps it hidden until the window is opened.
    if (hidden)
        app.hide_view(restored.label);
    else
        app.show_view(restored.label);

    register_toast_identity(app);
    trace_start_phase("toast identity stored");
    listen_for_deep_links(app);
    trace_start_phase("deep links listening");
    switch_autostart_on_first_run(app);
    trace_start_phase("autostart checked");
    auto update_item = build_tray_menu(app);
    if (!update_item)
        return std::unexpected(update_item.error());
    trace_start_phase("tray built");
    start_background_threads(app, std::move(*update_item));
    trace_start_phase("background jobs started");

    // Lays the window out and opens the side panel when a web-site tab starts active.
    side::sync_side(app);
    tabs::update_attention(app);
    trace_start_phase("setup done");
    return {};
}

}  // namespace quillmont
