#include "tabs/tab_setup.h"

#include "main/address_rules.h"
#include "numbers/tab_numbers.h"
#include "tabs/links_source.h"

namespace quillmont::tabs {

namespace {

constexpr std::string_view kOriginPlaceholder = "__PORTAL_ORIGIN__";

}  // namespace

std::string links_script(std::string_view portal_origin)
{
    std::string script = kLinksSource;
    for (auto at = script.find(kOriginPlaceholder); at != std::string::npos; at = script.find(kOriginPlaceholder, at + portal_origin.size()))
        script.replace(at, kOriginPlaceholder.size(), portal_origin);
    return script;
}

TabSetupSteps numbers_steps()
{
    return { numbers::on_numbers_binding, numbers::install_and_run_numbers };
}

void setup_tab_devtools(platform::App& app, std::string const& label, TabSetupSteps const& steps)
{
    using cdp::devtools_call;
    using cdp::kCallSeconds;
    using platform::Json;
    auto const script = links_script(portal_origin());
    // runImmediately: the view's first document may have begun before this arrives; the script
    // is harmless when it runs twice in one document.
    if (devtools_call(app, label, "Page.enable", Json::object(), kCallSeconds))
        (void)devtools_call(app, label, "Page.addScriptToEvaluateOnNewDocument",
            { { "runImmediately", true }, { "source", script }, { "worldName", kLinksWorld } }, kCallSeconds);
    (void)devtools_call(app, label, "Runtime.enable", Json::object(), kCallSeconds);
    // Limited to the numbers' world: the page's own scripts never see the binding.
    (void)devtools_call(app, label, "Runtime.addBinding", { { "name", kNumbersBinding }, { "executionContextName", kNumbersWorld } }, kCallSeconds);
    if (steps.on_binding)
        cdp::add_binding_listener(app, label, kNumbersBinding, steps.on_binding);
    if (steps.numbers)
        steps.numbers(app, label);
}

void spawn_tab_setup(platform::App& app, std::string const& label)
{
    // On the run time's workers, which end before the App does; the set-up only waits on the
    // browser, never on the UI thread.
    app.spawn_command_future([&app, label] { setup_tab_devtools(app, label); });
}

}  // namespace quillmont::tabs
