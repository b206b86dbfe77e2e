/*
 * Runs the job bodies that install the kit, install Python and connect an API key. Each takes a
 * KitJobLock on the shared Kit, gets the folders from begin_kit_job and stops at the first failing
 * step with that step's text. The install jobs release the lock before kit_status_answer builds
 * the reply, so the reported status already shows the kit free. A Python a job finds goes into the
 * Kit's cache for the status report.
 */
#include "kit/jobs.h"

#include "kit/install.h"
#include "kit/python.h"
#include "kit/status.h"
#include "platform/files/known_folders.h"

namespace quillmont::kit {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The Python a job found or installed is the status report's too, until it next probes.
void remember_python(Kit& kit, platform::Clock const& clock, FoundPython const& python)
{
    // Cache and probe time are set together under python_mutex, so a reader never sees one without
    // the other.
    std::lock_guard lock(kit.python_mutex);
    kit.python = python;
    kit.python_probed_at = clock.now();
}

}  // namespace

std::expected<ordered_json, std::string> install_kit(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_kit_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    // Checked only after the lock, so a busy kit answers kBusyText even when there is no release
    // key.
    if (!context.release)
        return std::unexpected(context.release.error());
    auto const python = find_python();
    if (!python)
        return std::unexpected(std::string(kNoPythonText));
    remember_python(*context.kit, *context.clock, *python);
    auto state = kit_state_load(paths->state_file);
    auto const outcome = kit_install_or_update(python->executable, *paths, state, *context.release, true, *context.clock, context.kit->routing);
    if (outcome) {
        // Docs are refreshed only after a successful install or update; a failed refresh only
        // reaches the log, so last_error is still cleared.
        refresh_docs(python->executable, *paths, state, *context.clock);
        state.last_error.reset();
    } else {
        state.last_error = outcome.error();
    }
    kit_state_save(paths->state_file, state);
    // Released before kit_status_answer so its answer shows no job running; the destructor's
    // release then does nothing.
    lock.release();
    if (!outcome)
        return std::unexpected(outcome.error());
    return kit_status_answer(context);
}

std::expected<ordered_json, std::string> install_python_job(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    auto const paths = begin_kit_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const python = install_python(paths->log_file, platform::local_data_dir(), *context.clock);
    if (!python)
        return std::unexpected(python.error());
    remember_python(*context.kit, *context.clock, *python);
    lock.release();
    return kit_status_answer(context);
}

std::expected<ordered_json, std::string> connect_kit(KitJobContext const& context, ConnectDetails const& details)
{
    // Checked before the lock is taken, so invalid details are refused without holding the kit.
    if (!connect_details_valid(details))
        return std::unexpected(std::string(kConnectionRefusedText));
    KitJobLock lock(*context.kit);
    auto const paths = begin_kit_job(lock, context);
    if (!paths)
        return std::unexpected(paths.error());
    auto const file = claude_settings_path(paths->home);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(error.message());
    auto const current = read_if_present(file);
    if (!current)
        return std::unexpected(current.error());
    auto const connected = connect_marker(*current, details, unix_now(*context.clock));
    if (!connected)
        return std::unexpected(connected.error());
    if (auto saved = save_atomic(file, connected->text); !saved)
        return std::unexpected(saved.error());
    kit_log_append(paths->log_file, "connected to workspace " + details.company_id + " with key " + details.key_id, *context.clock);
    // Here the lock is still held and only the destructor releases it, after the answer is built.
    return dropped_key_json(connected->dropped);
}

}  // namespace quillmont::kit
