/*
 * Each caller check pairs a test of the calling view's label with a rule about its frame's
 * address, and admit_when turns the result into success or that check's refusal text.
 * address_holds parses the address once, and only when the label test has already passed.
 * require_portal_or_sidebar tries the portal check first and falls back to the sidebar check.
 */
#include "shared/caller_checks.h"

#include "shared/address_rules.h"
#include "shared/window_names.h"

#include <functional>

namespace quillmont::shared {

namespace {

// The caller's address as a parsed URL; an empty or unparsable address is one that could not be
// read, and every check refuses it.
bool address_holds(platform::CallerView const& caller, std::function<bool(url::Url const&)> const& rule)
{
    if (caller.url.empty())
        return false;
    auto const address = url::parse_url(caller.url);
    return address && rule(*address);
}

std::expected<void, std::string> admit_when(bool admitted, char const* refusal)
{
    if (admitted)
        return {};
    return std::unexpected(std::string(refusal));
}

}  // namespace

std::expected<void, std::string> require_portal(platform::CallerView const& caller)
{
    // The label test runs first, so a caller such as "side" is refused without its address ever
    // being parsed.
    return admit_when(caller.label.starts_with(kTabViewPrefix) && address_holds(caller, is_portal_url), kOnlyPortalText);
}

std::expected<void, std::string> require_sidebar(platform::CallerView const& caller)
{
    return admit_when(caller.label == kSideView && address_holds(caller, is_portal_url), kOnlySidebarText);
}

std::expected<void, std::string> require_capture_window(platform::CallerView const& caller)
{
    return admit_when(caller.label == kCaptureWindow && address_holds(caller, is_internal_url), kOnlyCaptureWindowText);
}

std::expected<void, std::string> require_portal_or_sidebar(platform::CallerView const& caller)
{
    // The portal check's refusal is dropped here, so a caller refused by both checks gets the
    // sidebar's text.
    if (require_portal(caller))
        return {};
    return require_sidebar(caller);
}

std::expected<void, std::string> require_title_bar(platform::CallerView const& caller)
{
    bool const title_bar_view = caller.label == kBarView || caller.label == kNavView || caller.label == kMenuWindow || caller.label == kToolsWindow;
    return admit_when(title_bar_view && address_holds(caller, is_internal_url), kOnlyTitleBarText);
}

}  // namespace quillmont::shared
