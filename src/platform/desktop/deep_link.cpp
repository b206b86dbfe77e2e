/*
 * Collects the program's URL schemes, picks matching addresses out of a start's arguments, hands
 * them to listeners as a JSON array, and registers each scheme with the desktop. The plugin
 * creates the DeepLinks state in the App; until it has run, layer_of gives null and the other
 * calls fail or do nothing. Events raised before the first listener are queued under the mutex and
 * handed over by the first deep_link_listen. Listeners are always called outside the lock.
 */
#include "platform/desktop/deep_link.h"

#include "platform/ascii.h"
#include "platform/desktop/desktop_entry.h"
#include "platform/process/process.h"
#include "platform/files/known_folders.h"
#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <cstdio>
#include <mutex>
#include <utility>

namespace quillmont::platform {

namespace {

// State shared by every call for one App: the plugin fills `schemes`, and `mutex` guards the
// listener list and the queue.
struct DeepLinks {
    std::vector<std::string> schemes;
    std::mutex mutex;
    std::vector<DeepLinkListener> listeners;
    std::vector<std::string> before_listening;  // payloads, oldest first
    // Counts the events beyond the queue's limit, so the first listener's log line can report
    // them.
    std::size_t dropped_before_listening { 0 };
};

bool is_c0_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

std::optional<std::string> scheme_of(std::string_view text)
{
    // Only leading spaces and control bytes are skipped, and the scheme ends at the first colon. "
    // MyApp:x" gives "myapp", while ":x", "1a:x" and "a b:x" give none.
    while (!text.empty() && is_c0_or_space(text.front()))
        text.remove_prefix(1);
    auto const colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0]))
        return std::nullopt;
    for (char c : text.substr(0, colon))
        if (!is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return ascii_lowercase(text.substr(0, colon));
}

DeepLinks* layer_of(App& app)
{
    return app.state().has<DeepLinks>() ? &app.state_of<DeepLinks>() : nullptr;
}

}  // namespace

std::vector<std::string> deep_link_urls_in(std::vector<std::string> const& args, std::vector<std::string> const& schemes)
{
    std::vector<std::string> out;
    for (auto const& arg : args) {
        auto scheme = scheme_of(arg);
        // The argument is kept as given; only its scheme is lower-cased for the comparison.
        if (scheme && std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end())
            out.push_back(arg);
    }
    return out;
}

std::function<std::expected<void, std::string>(App&)> deep_link_plugin(std::vector<std::string> schemes, DesktopTools tools)
{
    return [schemes = std::move(schemes), tools](App& app) -> std::expected<void, std::string> {
        auto& layer = app.manage_state<DeepLinks>();
        for (auto const& scheme : schemes)
            layer.schemes.push_back(ascii_lowercase(scheme));
        auto program = own_executable();
        // Without the program's path no handler entry can be written. This is logged and the
        // plugin still succeeds, so deep links passed as arguments keep working.
        if (!program) {
            log("URL schemes not registered: " + program.error());
            return {};
        }
        for (auto const& scheme : layer.schemes) {
            auto registered = register_url_scheme(scheme, app.context().identity.identifier,
                app.context().identity.product_name, *program, tools);
            if (!registered)
                log("the scheme " + scheme + " was not registered: " + registered.error());
        }
        return {};
    };
}

bool deep_link_available(App& app)
{
    return layer_of(app) != nullptr;
}

std::expected<void, std::string> deep_link_listen(App& app, DeepLinkListener listener)
{
    auto* layer = layer_of(app);
    if (!layer)
        return std::unexpected(std::string("the deep-link plugin has not started"));
    std::vector<std::string> waiting;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(layer->mutex);
        // Only the first listener takes the queue; later listeners see only events raised after
        // they were added.
        if (layer->listeners.empty()) {
            waiting = std::exchange(layer->before_listening, {});
            dropped = std::exchange(layer->dropped_before_listening, 0);
        }
        layer->listeners.push_back(listener);
    }
    if (dropped > 0)
        log(std::to_string(waiting.size() + dropped) + " starts brought deep links before the program listened for them: the first "
            + std::to_string(waiting.size()) + " are followed, the " + std::to_string(dropped) + " after them were dropped");
    // Queued payloads are handed over after the lock is released, so a listener may call into the
    // layer again without blocking on the mutex.
    for (auto const& payload : waiting)
        listener(app, payload);
    return {};
}

bool deep_link_handle_args(App& app, std::vector<std::string> const& args)
{
    auto* layer = layer_of(app);
    if (!layer)
        return false;
    auto urls = deep_link_urls_in(args, layer->schemes);
    if (urls.empty())
        return false;
    // The addresses go out as one JSON array. Bytes that are not valid UTF-8 are replaced, so dump
    // does not throw on them.
    auto const payload = nlohmann::json(urls).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::vector<DeepLinkListener> listeners;
    {
        std::lock_guard lock(layer->mutex);
        if (layer->listeners.empty()) {
            // A full queue drops the newest event and counts it, so the 16 events kept are the
            // oldest.
            if (layer->before_listening.size() < kDeepLinkEventsBeforeListening)
                layer->before_listening.push_back(payload);
            else
                ++layer->dropped_before_listening;
            return true;
        }
        // The listeners are copied under the lock and the copy is called after unlocking, so a
        // listener added meanwhile does not disturb this loop.
        listeners = layer->listeners;
    }
    for (auto const& listener : listeners)
        listener(app, payload);
    return true;
}

std::filesystem::path url_handler_entry_path(std::string const& identifier)
{
    return local_data_dir() / "applications" / (identifier + ".handler.desktop");
}

std::expected<std::filesystem::path, std::string> register_url_scheme(std::string const& scheme,
    std::string const& identifier, std::string const& name, std::filesystem::path const& program, DesktopTools tools)
{
    // The scheme is checked with the same rule as arguments by giving it a trailing colon; the
    // identifier must be a single, non-empty file name.
    if (!scheme_of(scheme + ":") || identifier.empty() || identifier.find('/') != std::string::npos)
        return std::unexpected("cannot register the scheme " + scheme + " for " + identifier);
    auto exec = desktop_exec_line({ program.string() }, { "%u" });
    if (!exec)
        return std::unexpected(exec.error());
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.5\n";
    text += "Name=" + desktop_entry_string(name) + "\n";
    text += "Exec=" + *exec + "\n";
    text += "MimeType=x-scheme-handler/" + scheme + ";\n";
    text += "NoDisplay=true\n"
            "Terminal=false\n";
    auto const path = url_handler_entry_path(identifier);
    // The entry is written before xdg-mime runs, because xdg-mime is given the entry's file name.
    if (auto written = write_file_whole(path, text); !written)
        return std::unexpected(written.error());
    if (tools == DesktopTools::Run) {
        // xdg-mime writes the user's mimeapps.list; it must see the same folders as the program
        // (QM_HOME included), or a test run would change the person's own settings.
        if (auto xdg_mime = find_on_path("xdg-mime")) {
            UnattendedOptions options;
            options.environment = {
                { "XDG_CONFIG_HOME", user_config_dir().string() },
                { "XDG_DATA_HOME", local_data_dir().string() },
            };
            options.time_limit = Millis(10'000);
            auto started = start_unattended({ *xdg_mime, "default", path.filename().string(), "x-scheme-handler/" + scheme },
                options);
            // Only a failure to start xdg-mime is logged. The entry's path is returned either way,
            // and also when xdg-mime is not on the path.
            if (!started)
                log("xdg-mime did not start: " + started.error());
        }
    }
    return path;
}

}  // namespace quillmont::platform
