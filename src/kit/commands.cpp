#include "kit/commands.h"

#include "kit/install.h"
#include "main/shared/caller_checks.h"
#include "main/shared/job_texts.h"
#include "platform/app/threads.h"

#include <chrono>

namespace quillmont::kit {

using platform::App;
using platform::CallerView;
using platform::CommandCall;

void run_kit_job(App& app, CommandCall& call, KitJob job)
{
    auto channel = std::make_shared<platform::BoundedChannel<KitJobResult>>();
    auto context = kit_job_context(app);
    auto const kit = context.kit;
    platform::spawn_thread("qm-kit-job", [channel, context = std::move(context), job = std::move(job)] {
        struct CloseAtEnd {
            platform::BoundedChannel<KitJobResult>& channel;
            ~CloseAtEnd() { channel.close(); }
        } const close_at_end { *channel };
        channel->blocking_send(job(context));
    });
    for (;;) {
        // Read before the wait: a result sent before the close is then certainly in the channel.
        bool const ended = channel->closed();
        if (auto result = channel->recv_for(std::chrono::milliseconds(ended ? 0 : 200))) {
            if (*result)
                call.reply(std::move(**result));
            else
                call.reply_error(result->error());
            return;
        }
        if (ended) {
            call.reply_error(kStoppedPartWayText);
            return;
        }
        if (kit->stop.stopped()) {
            channel->close();
            return;
        }
    }
}

KitJobContext kit_job_context(App& app)
{
    return KitJobContext {
        .kit = app.state().shared<Kit>(),
        .clock = app.shared_clock(),
        .identifier = app.context().identity.identifier,
        .release = release_key(app.context().plugin_settings),
        .remove_all = {},
    };
}

void kit_status_command(App& app, CommandCall call, CallerView const& caller)
{
    check_run(call, caller, require_portal, [&] {
        run_kit_job(app, call, [](KitJobContext const& context) -> KitJobResult {
            auto status = build_kit_status(context);
            if (!status)
                return std::unexpected(status.error());
            return kit_status_json(*status);
        });
    });
}

void kit_install_command(App& app, CommandCall call, CallerView const& caller)
{
    check_run(call, caller, require_portal, [&] { run_kit_job(app, call, install_kit); });
}

void kit_install_python_command(App& app, CommandCall call, CallerView const& caller)
{
    check_run(call, caller, require_portal, [&] { run_kit_job(app, call, install_python_job); });
}

void kit_connect_command(App& app, CommandCall call, CallerView const& caller)
{
    auto const read = [&]() -> std::expected<ConnectDetails, std::string> {
        auto argument = call.json_arg("details");
        if (!argument)
            return std::unexpected(argument.error());
        auto details = read_connect_details(*argument);
        if (!details)
            return std::unexpected(call.invalid("details", "expected an object with the texts key, keyId, companyId and workspace"));
        return std::move(*details);
    };
    read_check_run(call, caller, require_portal, read, [&](ConnectDetails details) {
        run_kit_job(app, call, [details = std::move(details)](KitJobContext const& context) { return connect_kit(context, details); });
    });
}

void kit_remove_command(App& app, CommandCall call, CallerView const& caller)
{
    check_run(call, caller, require_portal, [&] { run_kit_job(app, call, remove_kit); });
}

}  // namespace quillmont::kit
