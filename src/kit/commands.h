// The five kit commands the portal's pages call. Each checks its caller and hands the job, with
// its call, to a plain thread of its own, which answers the call when the job ends.
#pragma once

#include "kit/jobs.h"
#include "platform/app/app.h"

namespace quillmont::kit {

// What a job needs of this App. Any thread.
KitJobContext kit_job_context(platform::App& app);

using KitJobResult = std::expected<nlohmann::ordered_json, std::string>;
using KitJob = std::function<KitJobResult(KitJobContext const&)>;

// Runs `job` on a thread of its own and answers `call` once with its result (answer_from_job),
// from that thread: the command task returns at once. A job may outlive the App, which does not
// wait for a long setup as it ends: the call is then answered kStoppedPartWayText.
void run_kit_job(platform::App& app, platform::CommandCall& call, KitJob job);

// Tasks on the worker pool. The caller is the one the App resolved for the call.
void kit_status_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_install_python_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_connect_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void kit_remove_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::kit
