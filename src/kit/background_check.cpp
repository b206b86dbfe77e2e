/*
 * Runs the kit's periodic update on its own thread. Each cycle, under the kit's job lock, it
 * updates an installed kit from the release key, refreshes its documentation and saves the outcome
 * to the state file. Between cycles it waits on the kit's stop signal.
 */
#include "kit/background_check.h"

#include "kit/install.h"
#include "kit/python.h"
#include "platform/app/threads.h"

namespace quillmont::kit {

void kit_background_pass(KitJobContext const& context)
{
    KitJobLock lock(*context.kit);
    if (!lock.held())
        return;
    auto const paths = kit_paths_for(context.identifier);
    if (!paths || !kit_installed(paths->root))
        return;
    auto const log = [&](std::string const& line) { kit_log_append(paths->log_file, line, *context.clock); };
    auto const python = find_python();
    if (!python) {
        log("background check: Python not found");
        return;
    }
    if (!context.release) {
        log("background check: " + context.release.error());
        return;
    }
    auto state = kit_state_load(paths->state_file);
    auto const outcome = kit_install_or_update(python->executable, *paths, state, *context.release, false, *context.clock, context.kit->routing);
    // Success clears any earlier error; a true value means a newer release was installed.
    if (outcome) {
        state.last_error.reset();
        if (*outcome)
            log("background check: kit updated");
    } else {
        log("background check: " + outcome.error());
        state.last_error = outcome.error();
    }
    // Documentation is refreshed and the state saved even when the update failed, so last_error
    // reaches the state file.
    refresh_docs(python->executable, *paths, state, *context.clock);
    kit_state_save(paths->state_file, state);
}

void kit_background_check(KitJobContext context, std::chrono::seconds period, std::function<void(KitJobContext const&)> const& pass)
{
    auto& stop = context.kit->stop;
    // wait answers false once a stop is asked for, which ends the thread before any cycle runs.
    if (!stop.wait(*context.clock, kBackgroundFirstDelay))
        return;
    do {
        platform::run_caught("the kit's background check", [&] { pass(context); });
    } while (stop.wait(*context.clock, period));
}

}  // namespace quillmont::kit
