// Each command checks its caller again after the access rules: several views share a window and
// an origin, so the rules alone cannot tell a portal tab from the side panel. A caller is judged
// by the label of the view that sent the call and the address of the sending frame at the moment
// it sent it, so a page that navigated away meanwhile cannot borrow its predecessor's rights.
#pragma once

#include "platform/app/command_call.h"

#include <expected>
#include <string>

namespace quillmont {

inline constexpr char kOnlyPortalText[] = "only the Quillmont Portal may do this";
inline constexpr char kOnlySidebarText[] = "only the Quillmont sidebar may do this";
inline constexpr char kOnlyCaptureWindowText[] = "only the Quillmont capture window may do this";
inline constexpr char kOnlyTitleBarText[] = "only the Quillmont title bar may do this";

// A tab view ("tab-...") on a portal page.
[[nodiscard]] std::expected<void, std::string> require_portal(platform::CallerView const& caller);
// The view "side" on a portal page.
[[nodiscard]] std::expected<void, std::string> require_sidebar(platform::CallerView const& caller);
// The view "capture" on a built-in page.
[[nodiscard]] std::expected<void, std::string> require_capture_window(platform::CallerView const& caller);
// What require_portal or require_sidebar admits; a refusal carries the sidebar's text.
[[nodiscard]] std::expected<void, std::string> require_portal_or_sidebar(platform::CallerView const& caller);
// The views "bar", "nav", "menu" or "tools" on a built-in page.
[[nodiscard]] std::expected<void, std::string> require_title_bar(platform::CallerView const& caller);

}  // namespace quillmont
