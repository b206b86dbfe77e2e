/*
 * Turns each kit command into a job. The caller is checked against require_portal, then the job
 * runs on a thread of its own with a KitJobContext taken from the App, and that thread answers the
 * call. The connect command also reads its details argument before its job starts.
 */
#include "kit/commands.h"

#include "kit/install.h"
#include "kit/removal.h"
#include "kit/status.h"
#include "shared/blocking_jobs.h"
#include "shared/caller_checks.h"

namespace quillmont::kit {

using platform::App;
using platform::CallerView;
using platform::CommandCall;

void run_kit_job(App& app, CommandCall& call, KitJob job)
{
    // The context is built here, before the job's thread starts, and is captured by value along
    // with the moved job.
    shared::answer_from_job(app, call, "qm-kit-job", shared::JobLife::BeyondApp, [context = kit_job_context(app), job = std::move(job)] { return job(context); });
}

KitJobContext kit_job_context(App& app)
{
    // release holds either the release key or the error text from reading it from the plugin
    // settings; remove_all starts empty.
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
    shared::check_run(call, caller, shared::require_portal, [&] {
        run_kit_job(app, call, kit_status_answer);
    });
}

void kit_install_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::check_run(call, caller, shared::require_portal, [&] { run_kit_job(app, call, install_kit); });
}

void kit_install_python_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::check_run(call, caller, shared::require_portal, [&] { run_kit_job(app, call, install_python_job); });
}

void kit_connect_command(App& app, CommandCall call, CallerView const& caller)
{
    // A missing or unreadable details argument keeps json_arg's own error, and an argument lacking
    // any of the four strings gets the invalid text.
    auto const read = [&]() -> std::expected<ConnectDetails, std::string> {
        auto argument = call.json_arg("details");
        if (!argument)
            return std::unexpected(argument.error());
        auto details = read_connect_details(*argument);
        if (!details)
            return std::unexpected(call.invalid("details", "expected an object with the texts key, keyId, companyId and workspace"));
        return std::move(*details);
    };
    shared::read_check_run(call, caller, shared::require_portal, read, [&](ConnectDetails details) {
        run_kit_job(app, call, [details = std::move(details)](KitJobContext const& context) { return connect_kit(context, details); });
    });
}

void kit_remove_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::check_run(call, caller, shared::require_portal, [&] { run_kit_job(app, call, remove_kit); });
}

}  // namespace quillmont::kit
