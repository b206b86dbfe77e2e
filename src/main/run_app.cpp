#include "main/run_app.h"

#include "main/context.h"
#include "main/deep_links.h"
#include "main/dispatch.h"
#include "main/module_links.h"
#include "main/setup.h"
#include "main/switches.h"
#include "main/window_events.h"
#include "platform/app/fatal.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/stop_signals.h"
#include "platform/engine/chromium/chromium_engine.h"
#include "platform/engine/fake/fake_engine.h"
#include "platform/files/known_folders.h"
#include "shared/web_view_policies.h"
#include "tabs/tab_menu.h"
#include "updates/updates.h"
#include "platform/log.h"
#include "platform/start_trace.h"

#include "build_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quillmont {

namespace {

using platform::App;
using platform::Json;

void register_plugins(App& app, Json const& settings, StartOptions const& options)
{
    bool const desktop_integration = options.desktop_integration;
    // Order matters: a second start must hand over before anything else of it starts.
    app.add_plugin("single-instance", Json::object(),
        desktop_integration ? platform::single_instance_plugin(on_second_instance) : nullptr);
    app.add_plugin("deep-link", settings.value("deep-link", Json::object()),
        platform::deep_link_plugin({ shared::kDeepLinkScheme },
            desktop_integration ? platform::DesktopTools::Run : platform::DesktopTools::Skip));
    app.add_plugin("autostart", Json { { "args", { "--hidden" } } }, {});
    app.add_plugin("opener", Json::object(), {});
    auto updater_settings = settings.value("updater", Json::object());
    std::function<std::expected<void, std::string>(App&)> updater;
    if (desktop_integration)
        updater = [updater_settings, trust = options.update_trust, restart_args = options.restart_args, restart = options.restart](App& a) {
            return updates::start_updater(a, updater_settings, trust, restart_args, restart);
        };
    app.add_plugin("updater", updater_settings, std::move(updater));
    app.add_plugin("clipboard", Json::object(), {});
    app.add_plugin("dialogs", Json::object(), {});
}

// The text after `prefix` when `arg` starts with it.
char const* switch_value(char const* arg, char const* prefix)
{
    auto const length = std::strlen(prefix);
    return std::strncmp(arg, prefix, length) == 0 ? arg + length : nullptr;
}

void print_help()
{
    std::printf("Usage: quillmont [SWITCH]... [quillmont://LINK]\n\nSwitches:\n");
    for (auto const& entry : switches::kSwitchHelp) {
        auto const name = std::string(entry.name) + entry.value;
        std::printf("  %-22s %s\n", name.c_str(), entry.does);
    }
    std::printf("\nEnvironment:\n  %s\n", switches::kEnvironmentHelp);
}

platform::AppContext build_context()
{
    auto context = generate_context(platform::AssetTable(platform::embedded_files()));
    platform::trace_start_phase("context built");
    return context;
}

}  // namespace

platform::AppContext build_context_on_thread(std::size_t* observed_stack)
{
    platform::AppContext context;
    platform::run_on_thread_with_stack(kContextThreadStack, [&] {
        if (observed_stack)
            *observed_stack = platform::current_thread_stack_size();
        context = build_context();
    });
    return context;
}

std::unique_ptr<App> build_app(StartOptions options)
{
    auto context = build_context_on_thread();
    auto plugin_settings = context.plugin_settings;

    auto engine_options = std::move(options.engine_options);
    if (engine_options.internal_host.empty())
        engine_options.internal_host = build::kInternalHost;
    if (engine_options.profile_dir.empty())
        engine_options.profile_dir = (platform::app_data_dir(shared::kIdentifier) / "browser-profile").string();
    auto const shared_args = shared::web_view_browser_arg_list();
    engine_options.browser_args.insert(engine_options.browser_args.begin(), shared_args.begin(), shared_args.end());
    engine_options.browser_args.push_back(shared::kRefuseTabCaptureArg);
    if (engine_options.log_path.empty())
        engine_options.log_path = (platform::app_data_dir(shared::kIdentifier) / "browser.log").string();

    auto engine = std::move(options.engine);
    if (!engine)
        engine = platform::make_chromium_engine();
    auto app = std::make_unique<App>(std::move(context), std::move(engine), std::move(engine_options), std::move(options.clock));

    app->set_command_line_args(std::move(options.args));
    register_plugins(*app, plugin_settings, options);
    manage_modules(*app);
    app->set_command_handler([](App& a, platform::CommandCall call) { return dispatch_command(a, std::move(call)); });
    app->set_window_event_handler([](App& a, platform::WindowEvent& event) { on_window_event(a, event); });
    // The tray's own items reach on_tray_menu_event through the tray; this handler is the
    // application's, where the tab menu listens.
    app->set_menu_event_handler([](App& a, std::string const& id) { tabs::on_tab_menu_event(a, id); });
    app->set_setup_hook([](App& a) { return setup_app(a); });
    platform::trace_start_phase("app built");
    return app;
}

int run_app(StartOptions options)
{
    // Opened before the App starts a thread and closed after the App has stopped them all.
    platform::LogFile log_file(platform::app_data_dir(shared::kIdentifier) / "quillmont.log");
    platform::trace_start_phase("log opened");
    // Caught from here to the end, so a signal during the start, or during the ending, is never
    // the process's sudden end (which would leave its browser holding the profile).
    platform::StopSignals stop_signals;
    auto const inspection = options.inspection;
    auto const restart = std::make_shared<updates::RestartRequest>();
    options.restart = restart;
    auto app = build_app(std::move(options));
    restart->attach([&running = *app] { exit_app(running, 0); });
    // A signal quits as the tray's "Quit Quillmont" does: the loop ends, and the App closes its
    // browser and ends its threads below. One that came during the build quits at once.
    stop_signals.on_signal([&running = *app](std::string const& signal) {
        platform::log("quitting on " + signal);
        exit_app(running, 0);
    });
    if (auto started = app->start(); !started) {
        restart->detach();
        stop_signals.on_signal({});
        platform::log("Quillmont could not start: " + started.error());
        return 1;
    }
    platform::trace_start_phase("start call returned");
    // A second start that handed over has ended already and describes nothing.
    if (!app->loop().has_quit())
        start_inspection(*app, inspection);
    int const code = app->run();
    restart->detach();
    stop_signals.on_signal({});
    if (auto const& failed = app->setup_error())
        platform::log("Quillmont could not start: " + *failed);
    auto const target = restart->target();
    if (!target)
        return code;
    // The new version starts only once this one has let go of everything: the browser has
    // closed (its profile is free for the new one) and the App's threads have ended.
    app.reset();
    platform::log("restarting into " + target->executable.string());
    platform::log(platform::restart_into(target->executable, target->args));
    return 1;
}

int program_main(int argc, char** argv, StartOptions options)
{
    options.args.emplace_back(argv[0]);
    for (int i = 0; i < argc; ++i)
        options.restart_args.emplace_back(argv[i]);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], switches::kHelp) == 0) {
            print_help();
            return 0;
        }
        if (std::strcmp(argv[i], switches::kVersion) == 0) {
            std::printf("%s\n",
                shared::version_line(options.update_trust ? options.update_trust->running_version : build::kVersion).c_str());
            return 0;
        }
        if (std::strcmp(argv[i], switches::kTraceStart) == 0) {
            platform::enable_start_trace();
            continue;
        }
        if (std::strcmp(argv[i], switches::kFakeEngine) == 0) {
            options.engine = std::make_unique<platform::FakeEngine>();
            continue;
        }
        if (auto const* value = switch_value(argv[i], switches::kServePortal)) {
            auto const folder = std::filesystem::absolute(value);
            options.engine_options.served_folders[std::string("https://") + build::kPortalHost] = folder.string();
            continue;
        }
        if (auto const* value = switch_value(argv[i], switches::kDescribeTo)) {
            options.inspection.description = std::filesystem::absolute(value);
            continue;
        }
        if (auto const* value = switch_value(argv[i], switches::kPictureTo)) {
            options.inspection.picture = std::filesystem::absolute(value);
            continue;
        }
        options.args.emplace_back(argv[i]);
    }
    return run_app(std::move(options));
}

}  // namespace quillmont
