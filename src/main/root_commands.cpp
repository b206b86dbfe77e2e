#include "main/root_commands.h"

#include "platform/start_trace.h"
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "tabs/start_path.h"
#include "tabs/tab_target.h"
#include "tabs/tab_views.h"

namespace quillmont {

using platform::App;
using platform::CallerView;
using platform::CommandCall;

void attention_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::read_check_run(call, caller, shared::require_portal, [&] { return call.text_arg("kind"); }, [&](std::string const& kind) {
        auto const window = app.window_of_view(caller.label).value_or(caller.window);
        if (kind == "incoming_call") {
            tabs::show_main_window(app);
            app.request_window_attention(window, platform::AttentionKind::Critical);
        } else if (kind == "clear") {
            app.request_window_attention(window, platform::AttentionKind::None);
        } else {
            call.reply_error("unknown kind");
            return;
        }
        call.reply(nullptr);
    });
}

// The entry stays: the page may ask again after a failed load. A deep link waiting for the view
// is the page's own to open from now on.
void start_path_command(App& app, CommandCall call, CallerView const& caller)
{
    auto const target = give_start_path(app.state_of<StartPath>(), caller.label).value_or("/");
    auto address = tabs::parse_tab_target(target);
    if (!address)
        address = shared::portal_url_for_path("/");
    call.reply(address ? platform::Json(address->href()) : platform::Json(nullptr));
    platform::trace_start_phase("view " + caller.label + ": start path given");
}

}  // namespace quillmont
