// The script that makes portal pages the desktop program's partner: added to the side view and to
// every tab view, it runs before each page's own scripts and, on the portal origin only, defines
// window.__QM_DESKTOP__, replaces the page's Notification with one that raises toasts, opens
// outside links through the host's new-window policy and passes the tab shortcuts to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::shared {

// The script with the program's version, the portal origin and the opening page's address filled
// in, with CRLF line ends. Texts are written as JavaScript string contents (escaped).
std::string portal_init_script(std::string_view version, std::string_view portal_origin, std::string_view opening_page);

// The script as it is built into the program (qm_page_script of portal_init.js), placeholders and all.
std::string_view portal_init_script_template();

// The script that delivers a deep link's click into a portal page: to the alert `id` when the
// page still holds it, else to the page's router at `path` (a path JSON cannot carry goes to "/").
std::string deep_link_click_script(std::optional<std::uint32_t> id, std::string const& path);

}  // namespace quillmont::shared
