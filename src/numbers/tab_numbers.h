// The clickable numbers' part of a tab view's DevTools set-up.
#pragma once

#include "platform/app/app.h"

#include <string>

namespace quillmont::numbers {

// Installs the numbers script for the tab view `label` and runs it in the current document when
// numbers apply there. Runs on the set-up's thread, after the binding and its listener exist.
void install_and_run_numbers(platform::App& app, std::string const& label);

// UI thread: one call of the numbers binding from the view `label` (the event's parameters as
// JSON text).
void on_numbers_binding(platform::App& app, std::string const& label, std::string const& params);

}  // namespace quillmont::numbers
