// Browser fixtures that run the program's own pieces on the harness: the tab strip's states (the
// same list as the unit fixtures) and the program's gate and dispatcher in place of the harness's
// admit-all command handler.
#pragma once

#include "support/browser_app.h"
#include "tests/unit/support/tab_strip_states.h"

#include <expected>
#include <string>

namespace quillmont::testing {

using testing_support::manage_tab_strip_states;

// Admits each call as the App admits the program's (the access rules read from the capability
// files, fed by the engine's caller), then dispatches it to the program's command bodies. Before
// start().
[[nodiscard]] std::expected<void, std::string> use_program_gate(platform::App& app);

}  // namespace quillmont::testing
