// Addresses of the program's own scheme ("quillmont://open?path=...&tab=...&id=...") and second
// starts: bring the main window forward and open the portal page in the right tab, inside the
// running portal page when it can, so that the portal's own alert object handles a click.
#pragma once

#include "platform/app/app.h"
#include "platform/desktop/single_instance.h"
#include "platform/url/url.h"
#include "shared/portal_init_script.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont {

struct DeepLink {
    std::string path { "/" };
    std::optional<std::string> tab;
    std::optional<std::uint32_t> id;
};

// Links waiting for the one thread that opens them, in the order they came. Any program on the
// machine can start links, so they are opened one after the other and only so many wait: a flood
// beyond that is dropped, with one log line each time one begins.
struct DeepLinkQueue {
    std::mutex mutex;
    std::deque<DeepLink> waiting;
    std::size_t pending { 0 };  // waiting, plus the one being opened
    bool worker_running { false };
    bool flood_logged { false };
};
inline constexpr std::size_t kDeepLinkBacklog = 16;

// None unless `address` parses and its scheme is "quillmont". A key given twice counts with its
// last value; an id that is not a decimal unsigned 32-bit number (a leading "+" allowed) is none.
std::optional<DeepLink> read_deep_link(url::Url const& address);
// The same for an address text, parsed here.
std::optional<DeepLink> read_deep_link(std::string_view address);
std::optional<std::uint32_t> parse_alert_id(std::string_view text);

// The script that delivers a click into a portal page.
using shared::deep_link_click_script;

// UI thread: the single instance layer's callback with a second start's arguments.
void on_second_instance(platform::App& app, platform::SecondStart const& start);
// UI thread, once, from the set-up: listens for the deep-link layer's new-address event, whose
// events raised before (by second starts since the instance was claimed) are followed now.
void listen_for_deep_links(platform::App& app);
// The deep-link layer's new-address event: a JSON array of addresses. Only the first
// kDeepLinkBacklog of one event are followed.
void on_deep_link_urls(platform::App& app, std::string const& payload);
// Shows the window and, for an acceptable path, hands the link to the thread that opens links
// (started when none runs), unless kDeepLinkBacklog links are already waiting.
void handle_deep_link(platform::App& app, url::Url const& address);
// The same for an address text, parsed here.
void handle_deep_link(platform::App& app, std::string const& address);
// The links' thread: activates a link's tab and opens the path there; in a tab still on its
// opening page, the path waits for that page or for the portal's first page in the tab.
void open_deep_link(platform::App& app, std::optional<std::string> tab, std::optional<std::uint32_t> id, std::string path);

}  // namespace quillmont
