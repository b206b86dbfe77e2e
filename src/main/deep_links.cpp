#include "main/deep_links.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "main/context.h"
#include "main/window_events.h"
#include "platform/desktop/deep_link.h"
#include "platform/desktop/single_instance.h"
#include "platform/json/strict_json.h"
#include "platform/log.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "tabs/start_path.h"
#include "tabs/tab_views.h"
#include "tabs/tabs.h"

#include <charconv>
#include <utility>

namespace quillmont {

using platform::App;
using platform::Json;

namespace {

// One link at a time, in the order they came, until none waits.
void open_waiting_links(App& app)
{
    auto& queue = app.state_of<DeepLinkQueue>();
    for (;;) {
        DeepLink link;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.waiting.empty()) {
                queue.worker_running = false;
                queue.flood_logged = false;
                return;
            }
            link = std::move(queue.waiting.front());
            queue.waiting.pop_front();
        }
        open_deep_link(app, std::move(link.tab), link.id, std::move(link.path));
        std::lock_guard lock(queue.mutex);
        --queue.pending;
    }
}

// Waits until the page has run the scripts sent to it so far: the browser runs a page's scripts in
// the order they were sent, so the answer to an empty one comes after them. Links can come faster
// than a page runs their clicks, and every click not yet run would be ahead of the page's own
// calls' answers; waiting here keeps at most one in the page, and the rest wait in the backlog.
void wait_until_page_ran_click(App& app, std::string const& label)
{
    auto const ran = cdp::devtools_call(app, label, cdp::kRuntimeEvaluate, Json { { "expression", "0" }, { "silent", true } }, cdp::kCallSeconds);
    if (!ran)
        platform::log("a deep link's page " + label + " did not answer after its click: " + ran.error().text);
}

enum class LinkPlace { NoView, Portal, Kept, SignInRefused };

// UI thread: the portal's page in the view opens the link; any other page keeps it as the view's
// start path for its opening page. A view that shows the opening page may have asked already and
// be on its way to the portal, so the link also waits for the portal's page it commits next.
LinkPlace place_deep_link(App& app, std::string const& label, std::string const& path)
{
    auto const address = app.view_url(label);
    if (!address)
        return LinkPlace::NoView;
    auto const parsed = url::parse_url(*address);
    if (parsed && shared::is_portal_url(*parsed))
        return LinkPlace::Portal;
    // The opening page loads its start path as a whole page: never a sign-in page on another
    // program's word.
    if (shared::opens_sign_in_page(path))
        return LinkPlace::SignInRefused;
    if (parsed && shared::is_builtin_origin(*parsed) && parsed->pathname() == shared::kOpeningPagePath)
        remember_start_link(app.state_of<StartPath>(), label, path);
    else
        remember_start_path(app.state_of<StartPath>(), label, path);
    return LinkPlace::Kept;
}

}  // namespace

std::optional<std::uint32_t> parse_alert_id(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFF'FFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<DeepLink> read_deep_link(std::string_view address)
{
    auto const parsed = url::parse_url(address);
    return parsed ? read_deep_link(*parsed) : std::nullopt;
}

std::optional<DeepLink> read_deep_link(url::Url const& address)
{
    if (address.scheme() != shared::kDeepLinkScheme)
        return std::nullopt;
    DeepLink link;
    std::optional<std::string> id_text;
    for (auto& [key, value] : url::query_pairs(address.query().value_or("")))
        if (key == "path")
            link.path = value;
        else if (key == "tab")
            link.tab = value;
        else if (key == "id")
            id_text = value;
    if (id_text)
        link.id = parse_alert_id(*id_text);
    return link;
}

void on_second_instance(App& app, platform::SecondStart const& start)
{
    if (platform::deep_link_available(app))
        platform::deep_link_handle_args(app, start.args);
    for (auto const& arg : start.args)
        if (arg.starts_with(std::string(shared::kDeepLinkScheme) + ":"))
            return;
    tabs::show_main_window(app);
}

void listen_for_deep_links(App& app)
{
    if (auto listening = platform::deep_link_listen(app, [](App& a, std::string const& payload) { on_deep_link_urls(a, payload); }); !listening)
        platform::log("deep links will not arrive: " + listening.error());
}

void on_deep_link_urls(App& app, std::string const& payload)
{
    // The links come with a start's arguments, a second start's within its message's limit.
    auto const read = platform::parse_outside_json(payload, platform::kSecondStartMessageLimit);
    if (!read || !read->is_array()) {
        platform::log("a deep-link event was dropped: it is not a list of addresses");
        return;
    }
    auto const& addresses = *read;
    std::vector<url::Url> links;
    for (auto const& element : addresses) {
        std::optional<url::Url> parsed;
        if (element.is_string())
            if (auto address = url::parse_url(element.get<std::string>()))
                parsed = std::move(*address);
        if (!parsed) {
            platform::log("a deep-link event was dropped: one of its addresses is not an address");
            return;
        }
        links.push_back(std::move(*parsed));
    }
    if (links.size() > kDeepLinkBacklog) {
        platform::log("a deep-link event carried " + std::to_string(links.size()) + " addresses; only the first "
            + std::to_string(kDeepLinkBacklog) + " are followed");
        links.erase(links.begin() + kDeepLinkBacklog, links.end());
    }
    for (auto const& link : links)
        handle_deep_link(app, link);
}

void handle_deep_link(App& app, std::string const& address)
{
    if (auto const parsed = url::parse_url(address))
        handle_deep_link(app, *parsed);
}

void handle_deep_link(App& app, url::Url const& address)
{
    auto link = read_deep_link(address);
    if (!link) {
        platform::log("a deep link was dropped: its scheme is not " + std::string(shared::kDeepLinkScheme));
        return;
    }
    tabs::show_main_window(app);
    if (!shared::portal_url_for_path(link->path)) {
        platform::log("a deep link was dropped: its path is not one of the portal's");
        return;
    }
    auto& queue = app.state_of<DeepLinkQueue>();
    bool start_worker = false;
    {
        std::lock_guard lock(queue.mutex);
        if (queue.pending >= kDeepLinkBacklog) {
            if (!std::exchange(queue.flood_logged, true))
                platform::log("deep links came faster than they could be opened; later ones were dropped");
            return;
        }
        queue.waiting.push_back(std::move(*link));
        ++queue.pending;
        start_worker = !std::exchange(queue.worker_running, true);
    }
    if (start_worker)
        app.spawn_background("qm-deep-links", [&app] { open_waiting_links(app); });
}

void open_deep_link(App& app, std::optional<std::string> tab, std::optional<std::uint32_t> id, std::string path)
{
    std::optional<std::uint32_t> tab_id;
    if (tab)
        tab_id = tabs::tab_id_by_label(app, *tab);
    if (tab_id)
        tabs::activate_tab(app, *tab_id);
    else
        id.reset();  // the alert object lives only in its own tab

    auto label = tabs::active_tab_label(app);
    if (!label) {
        platform::log("a deep link was dropped: no tab is open");
        return;
    }
    // Where the link goes is decided on the UI thread, where the view's pages commit: a portal page
    // that commits between reading the view's address and the link's waiting for it would never
    // see the link. None: the answer never came (the program is ending), and the address is unread.
    auto place = app.post_and_wait<LinkPlace>([&app, label = *label, path] { return place_deep_link(app, label, path); });
    if (!place) {
        if (!shared::opens_sign_in_page(path))
            remember_start_path(app.state_of<StartPath>(), *label, path);
        return;
    }
    switch (*place) {
    case LinkPlace::NoView:
        platform::log("a deep link was dropped: its tab " + *label + " has no view");
        return;
    case LinkPlace::SignInRefused:
        platform::log("a deep link was dropped: it names a sign-in page, which tab " + *label
            + " would load as a whole page from its opening page");
        return;
    case LinkPlace::Kept:
        return;
    case LinkPlace::Portal:
        break;
    }
    if (!shared::portal_url_for_path(path)) {
        platform::log("a deep link was dropped: its path is not one of the portal's");
        return;
    }
    // Every path, a sign-in page's included, goes to the page's own router: a link from another
    // program must not load a sign-in address into a signed-in tab.
    app.eval_in_view(*label, deep_link_click_script(id, path));
    wait_until_page_ran_click(app, *label);
}

}  // namespace quillmont
