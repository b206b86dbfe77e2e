// Deep links of the program's URL schemes. The layer picks the arguments of a start that are
// addresses of a registered scheme and raises the new-address event ("deep-link://new-url")
// with them as a JSON array of texts; the program listens for that event. Registration with
// the desktop is an x-scheme-handler/<scheme> desktop entry in the applications folder of the
// user's data folder, made known to the desktop by xdg-mime when it is installed (best effort).
#pragma once

#include "platform/app/app.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmont::platform {

// The arguments that are addresses of one of `schemes` (lower case): an ASCII letter, then
// letters, digits, "+", "-" or ".", then ":", compared without regard to case, after leading
// and trailing spaces and control characters are set aside as URL parsing does. In order.
std::vector<std::string> deep_link_urls_in(std::vector<std::string> const& args, std::vector<std::string> const& schemes);

using DeepLinkListener = std::function<void(App&, std::string const& payload)>;

enum class DesktopTools { Run, Skip };

// The deep-link plugin, for App::add_plugin: takes the schemes from the plugin's settings
// ({"desktop": {"schemes": [...]}}), makes the layer available, and registers each scheme with
// the desktop (failures there are logged and ignored). `tools` says whether xdg-mime runs.
std::function<std::expected<void, std::string>(App&)> deep_link_plugin(std::vector<std::string> schemes,
    DesktopTools tools = DesktopTools::Run);

// Events raised before anyone listens wait for the first listener, at most this many: the
// instance takes second starts from the moment it is claimed, well before the program listens.
// A later one is dropped, and the log says so.
inline constexpr std::size_t kDeepLinkEventsBeforeListening = 16;

// Any thread. False when the plugin has not started (the layer is not available).
bool deep_link_available(App& app);
// Any thread. Adds a listener of the new-address event. The first listener is handed the events
// raised before it, in the order they were raised, on this thread before this returns.
[[nodiscard]] std::expected<void, std::string> deep_link_listen(App& app, DeepLinkListener listener);
// Any thread. Hands a start's arguments to the layer; when some are addresses of its schemes it
// raises the event with them, on this thread, and answers true. With no listener yet the event
// waits for the first. Events keep their order when one thread raises them and listens (the
// program's UI thread).
bool deep_link_handle_args(App& app, std::vector<std::string> const& args);

// The handler entry's path for `identifier`: <data folder>/applications/<identifier>.handler.desktop.
std::filesystem::path url_handler_entry_path(std::string const& identifier);
// Writes the handler entry (Exec: the program with the address as "%u"; NoDisplay, so it adds
// nothing to menus) and, with DesktopTools::Run, asks xdg-mime to make it the scheme's default.
[[nodiscard]] std::expected<std::filesystem::path, std::string> register_url_scheme(std::string const& scheme,
    std::string const& identifier, std::string const& name, std::filesystem::path const& program, DesktopTools tools);

}  // namespace quillmont::platform
