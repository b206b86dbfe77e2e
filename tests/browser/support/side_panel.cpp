/*
 * Serves the panel command through the side panel's own body, then starts the browser and makes
 * window main on the UI thread through post_and_wait. The readers turn any failed evaluation into
 * null.
 */
#include "support/side_panel.h"

#include "side/panel.h"

namespace quillmont::testing {

std::expected<void, std::string> start_with_side_panel(BrowserApp& browser)
{
    auto& app = browser.app();
    browser.on_command("panel", [&app](platform::CommandCall& call) {
        // If the caller view cannot be resolved, its error is the reply and the call never reaches
        // the panel.
        auto const caller = call.invoke_caller_view();
        if (caller)
            side::panel_command(app, std::move(call), *caller);
        else
            call.reply_error(caller.error());
    });
    if (auto started = browser.start(); !started)
        return started;
    auto made = app.post_and_wait<bool>([&app] {
        return app.create_window({ .label = "main", .title = "Quillmont", .width = 1360, .height = 880 }).has_value();
    });
    if (!made || !*made)
        return std::unexpected(std::string("window `main` was not made"));
    return {};
}

Json page_value(BrowserApp& browser, std::string const& label, std::string const& script)
{
    auto value = browser.evaluate(label, script, false, 5s);
    return value ? *value : Json(nullptr);
}

Json panel_messages(BrowserApp& browser, std::string const& type)
{
    // The type is JSON-encoded so that it lands in the script as a quoted string literal.
    return page_value(browser, "side",
        "portal.log.filter((e) => e.kind === 'panel-message' && e.detail && e.detail.type === " + Json(type).dump()
            + ").map((e) => e.detail)");
}

}  // namespace quillmont::testing
