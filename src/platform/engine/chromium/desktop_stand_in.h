// What the browser finds of the desktop. Asked for an address of a scheme it does not load itself
// (tel:, mailto:, an app's own), Chromium runs `xdg-settings` to learn whether it is the desktop's
// handler for that scheme. When it is not, it asks the person "open with an application?" and the
// page waits for the answer; headless, the question is never shown and the tab takes no click or
// key again. When it is, it does nothing at all. So the browser finds a stand-in `xdg-settings`
// first on its PATH, which says that it is the handler of every scheme: no page ever waits on the
// question, and the browser hands nothing to the desktop itself. The program decides what goes
// there (the link routing), at the person's own click or key only.
// Internal to src/platform/engine/chromium.
#pragma once

#include <expected>
#include <map>
#include <string>

namespace quillmont::platform::cdp {

// Writes the stand-in into `folder` (made when missing), replacing what is there.
[[nodiscard]] std::expected<void, std::string> write_desktop_stand_in(std::string const& folder);

// The browser's environment additions: `folder` first on the PATH this process has.
std::map<std::string, std::string> desktop_stand_in_environment(std::string const& folder);

}  // namespace quillmont::platform::cdp
