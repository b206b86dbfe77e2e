/*
 * Registers the Tools record, reaches the title bar through its optional links, and supplies the
 * locking and clock helpers.
 */
#include "tools/tools.h"

namespace quillmont::tools {

Tools& manage_tools(platform::App& app, ToolsLinks links) { return app.manage_state<Tools>(std::move(links)); }

void show_notice(platform::App& app, std::string text)
{
    auto const& links = app.state_of<Tools>().links;
    if (links.notice)
        links.notice(app, std::move(text));
}

ToolsGuard lock_tools(platform::App& app) { return ToolsGuard(app.state_of<Tools>()); }

// Converting to double keeps every millisecond count of a present-day clock exact.
double millis_since_epoch(std::int64_t millis) { return millis < 0 ? 0.0 : static_cast<double>(millis); }

double now_millis(platform::Clock const& clock) { return millis_since_epoch(clock.unix_millis_now()); }

}  // namespace quillmont::tools
