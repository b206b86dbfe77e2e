/*
 * Installs a command handler that judges each call by access rules read once from the capability
 * files, and passes the calls it admits to the program's dispatcher.
 */
#include "support/program_gate.h"

#include "main/access_rules.h"
#include "main/capabilities.h"
#include "main/dispatch.h"

#include <memory>

namespace quillmont::testing {

std::expected<void, std::string> use_program_gate(platform::App& app)
{
    auto rules = read_access_rules(capability_files());
    if (!rules)
        return std::unexpected(rules.error());
    app.set_command_handler([rules = std::make_shared<AccessTable const>(std::move(*rules))](platform::App& a, platform::CommandCall call) {
        // A call whose caller view cannot be resolved skips the check; a refused call is answered
        // with the refusal's text and reported as handled.
        if (auto caller = call.invoke_caller_view())
            if (auto refusal = admit_call(*rules, call.name(), *caller)) {
                call.reply_error(*refusal);
                return true;
            }
        return dispatch_command(a, std::move(call));
    });
    return {};
}

}  // namespace quillmont::testing
