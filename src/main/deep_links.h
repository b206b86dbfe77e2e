// Addresses of the program's own scheme ("quillmont://open?path=...&tab=...&id=...") and second
// starts: bring the main window forward and open the portal page in the right tab, inside the
// running portal page when it can, so that the portal's own alert object handles a click.
#pragma once

#include "platform/app/app.h"
#include "platform/desktop/single_instance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

struct DeepLink {
    std::string path { "/" };
    std::optional<std::string> tab;
    std::optional<std::uint32_t> id;
};

// None unless `address` parses and its scheme is "quillmont". A key given twice counts with its
// last value; an id that is not a decimal unsigned 32-bit number (a leading "+" allowed) is none.
std::optional<DeepLink> read_deep_link(std::string_view address);
std::optional<std::uint32_t> parse_alert_id(std::string_view text);

// The script that delivers a click into a portal page.
std::string deep_link_click_script(std::optional<std::uint32_t> id, std::string const& path);

// UI thread: the single instance layer's callback with a second start's arguments.
void on_second_instance(platform::App& app, platform::SecondStart const& start);
// The deep-link layer's new-address event: a JSON array of addresses.
void on_deep_link_urls(platform::App& app, std::string const& payload);
// Shows the window and, for an acceptable path, opens it on a plain thread.
void handle_deep_link(platform::App& app, std::string const& address);
// Plain thread: activates the link's tab and opens the path there.
void open_deep_link(platform::App& app, std::optional<std::string> tab, std::optional<std::uint32_t> id, std::string path);

}  // namespace quillmont
