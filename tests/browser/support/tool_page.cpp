/*
 * Sets the capture tools up against one fixed page. They always see view page as active under the
 * stored title, hand files to tab-1, and push notices onto a mutex-guarded list that tool_notices
 * copies out.
 */
#include "support/tool_page.h"

#include "tools/tools.h"

#include <optional>

namespace quillmont::testing {

void manage_tool_page(platform::App& app, std::string title)
{
    app.manage_state<ToolPage>(std::move(title));
    tools::manage_tools(app, {
        .active_view = [](platform::App&) { return std::optional<std::string>("page"); },
        .active_title = [](platform::App& a) { return a.state_of<ToolPage>().title; },
        .notice = [](platform::App& a, std::string text) {
            auto& page = a.state_of<ToolPage>();
            std::lock_guard lock(page.mutex);
            page.notices.push_back(std::move(text));
        },
        .hand_over_views = [](platform::App&) { return std::vector<std::string> { "tab-1" }; },
    });
}

std::vector<std::string> tool_notices(platform::App& app)
{
    auto& page = app.state_of<ToolPage>();
    std::lock_guard lock(page.mutex);
    // Returns a copy, so the test can read it while tasks keep adding notices.
    return page.notices;
}

void serve_as_tasks(BrowserApp& browser, std::initializer_list<std::pair<char const*, CommandBody>> commands)
{
    for (auto [name, body] : commands) {
        browser.on_command(name, [&app = browser.app(), body](platform::CommandCall& call) {
            // Each body runs as a command future off the UI thread, with the call moved in; a
            // caller that cannot be resolved gets its error as the reply instead.
            app.spawn_command_future([&app, body, call = std::move(call)]() mutable {
                auto caller = call.invoke_caller_view();
                if (!caller) {
                    call.reply_error(caller.error());
                    return;
                }
                body(app, std::move(call), *caller);
            });
        });
    }
}

}  // namespace quillmont::testing
