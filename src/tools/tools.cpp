#include "tools/tools.h"

#include <chrono>

namespace quillmont::tools {

Tools& manage_tools(platform::App& app, ToolsLinks links) { return app.manage_state<Tools>(std::move(links)); }

ToolsGuard lock_tools(platform::App& app) { return ToolsGuard(app.state_of<Tools>()); }

double millis_since_epoch(std::int64_t millis) { return millis < 0 ? 0.0 : static_cast<double>(millis); }

double now_millis()
{
    using namespace std::chrono;
    return millis_since_epoch(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace quillmont::tools
