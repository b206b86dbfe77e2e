// The side panel on the harness as the program wires it, for fixtures that registered the tab
// strip's states: the panel page's `panel` messages through the program's command body, window
// `main` at the program's size, and what the fixture portal's panel page received.
#pragma once

#include "support/browser_app.h"

#include <expected>
#include <string>

namespace quillmont::testing {

// Serves `panel` through the program's body, starts the browser and makes window `main`.
[[nodiscard]] std::expected<void, std::string> start_with_side_panel(BrowserApp& browser);

// The value of a script in a view's page (a promise awaited), or null when it cannot be had.
Json page_value(BrowserApp& browser, std::string const& label, std::string const& script);
// The messages of one type the panel page's listener received.
Json panel_messages(BrowserApp& browser, std::string const& type);

}  // namespace quillmont::testing
