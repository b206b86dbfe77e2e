// Putting the numbers script into tab views, switching it on and off, and what it sends back.
#pragma once

#include "platform/app/app.h"

#include <string>

namespace quillmont::numbers {

// Installs the numbers script for the tab view `label` and runs it in the current document when
// numbers apply there. Runs on the set-up's thread, after the binding and its listener exist.
void install_and_run_numbers(platform::App& app, std::string const& label);

// UI thread: one call of the numbers binding from the view `label` (the event's parameters as
// JSON text). The message is handled on a worker, never here.
void on_numbers_binding(platform::App& app, std::string const& label, std::string const& params);

// The steps on their own. All block on the browser: never on the UI thread.
// Replaces the view's script for new documents (none while numbers are off).
void install_numbers(platform::App& app, std::string const& label);
// Runs the script in the view's current document when it shows a web site and numbers are on.
void run_numbers_now(platform::App& app, std::string const& label);
// After the switch was saved: every created tab view gets the new state, its current page too.
void apply_numbers_setting(platform::App& app, bool on);
// Starts apply_numbers_setting on a worker and returns at once.
void spawn_apply_numbers_setting(platform::App& app, bool on);
// Acts on one message of the numbers script from the view `label`.
void handle_numbers_message(platform::App& app, std::string const& payload, std::string const& label);

}  // namespace quillmont::numbers
