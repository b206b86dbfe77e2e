// The five kit commands the portal's pages call. Each checks its caller, hands the job to a plain
// thread of its own and answers what the job sends back; the task that waits never runs the job.
#pragma once

#include "kit/jobs.h"
#include "platform/app/app.h"

namespace quillmont::kit {

// What a job needs of this App. Any thread.
KitJobContext kit_job_context(platform::App& app);

using KitJobResult = std::expected<nlohmann::ordered_json, std::string>;
using KitJob = std::function<KitJobResult(KitJobContext const&)>;

// Runs `job` on a thread of its own and answers `call` with its result. A job whose thread ends
// without one (it threw) is answered with kStoppedPartWayText; once the kit is stopping (the
// program ends) the call is left unanswered rather than keeping the App alive for a long setup.
// A command task; blocks until the job ends.
void run_kit_job(platform::App& app, platform::CommandCall& call, KitJob job);

// Tasks on the worker pool. The caller is the one the App resolved for the call.
void kit_status_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_python_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_connect_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_remove_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::kit
