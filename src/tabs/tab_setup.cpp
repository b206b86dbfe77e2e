#include "tabs/tab_setup.h"

#include "build_settings.h"
#include "cdp/methods.h"
#include "numbers/tab_numbers.h"
#include "shared/address_rules.h"
#include "tabs/shortcuts.h"
#include "platform/start_trace.h"

#include <vector>

namespace quillmont::tabs {

namespace {

constexpr std::string_view kOriginPlaceholder = "__PORTAL_ORIGIN__";

void collect_frames(platform::Json const& tree, std::vector<std::string>& ids)
{
    if (!tree.is_object())
        return;
    if (auto frame = tree.find("frame"); frame != tree.end() && frame->is_object())
        if (auto id = frame->find("id"); id != frame->end() && id->is_string())
            ids.push_back(id->get<std::string>());
    if (auto children = tree.find("childFrames"); children != tree.end() && children->is_array())
        for (auto const& child : *children)
            collect_frames(child, ids);
}

// The registered script runs in documents made after it; a document (and its frames) that began
// before it arrived gets it here, in the same world. Running it twice does nothing more.
void run_in_current_documents(platform::App& app, std::string const& label, char const* world_name, std::string const& script)
{
    using platform::Json;
    auto tree = cdp::devtools_call(app, label, cdp::kPageGetFrameTree, Json::object(), cdp::kCallSeconds);
    if (!tree || !tree->is_object() || !tree->contains("frameTree"))
        return;
    std::vector<std::string> frames;
    collect_frames((*tree)["frameTree"], frames);
    for (auto const& frame : frames) {
        auto world = cdp::devtools_call(app, label, cdp::kPageCreateIsolatedWorld, { { "frameId", frame }, { "worldName", world_name } }, cdp::kCallSeconds);
        if (!world)
            continue;
        if (auto context = cdp::world_context_id(*world))
            (void)cdp::evaluate_script(app, label, *context, script, false, cdp::kCallSeconds);  // the registered script covers the next document
    }
}

}  // namespace

std::string links_script(std::string_view portal_origin)
{
    std::string script(links_source());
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
    // Every binding before any world is made (see add_world_bindings). The numbers' listener is
    // put on the view even when its binding was refused.
    auto const bindings = cdp::add_world_bindings(app, label, {
        { .name = kNumbersBinding, .world = kNumbersWorld, .handler = steps.on_binding, .listen_anyway = true },
        { .name = kTabPageBinding, .world = kTabPageWorld, .handler = on_tab_page_binding },
    });
    auto const script = links_script(shared::portal_origin());
    if (devtools_call(app, label, cdp::kPageEnable, Json::object(), kCallSeconds)
        && devtools_call(app, label, cdp::kPageAddScriptToEvaluateOnNewDocument, { { "source", script }, { "worldName", kLinksWorld } }, kCallSeconds))
        run_in_current_documents(app, label, kLinksWorld, script);
    // The keys and the title: only with their binding, which the script needs in every document.
    if (bindings[1]) {
        if (auto kind = tab_kind_now(app, label);
            kind && devtools_call(app, label, cdp::kPageAddScriptToEvaluateOnNewDocument, { { "source", *kind }, { "worldName", kTabPageWorld } }, kCallSeconds))
            run_in_current_documents(app, label, kTabPageWorld, *kind);
        auto const tab_page = tab_page_script(shared::portal_origin(), build::kInternalHost);
        if (devtools_call(app, label, cdp::kPageAddScriptToEvaluateOnNewDocument, { { "source", tab_page }, { "worldName", kTabPageWorld } }, kCallSeconds))
            run_in_current_documents(app, label, kTabPageWorld, tab_page);
    }
    platform::trace_start_phase("view " + label + ": tab set-up done");
    if (steps.numbers)
        steps.numbers(app, label);
    platform::trace_start_phase("view " + label + ": numbers done");
}

void spawn_tab_setup(platform::App& app, std::string const& label)
{
    // On the App's set-up lane, which ends before the App does: a slow page keeps a thread of that
    // lane for many seconds, and must never keep the command tasks waiting.
    app.spawn_view_setup([&app, label] { setup_tab_devtools(app, label); });
}

}  // namespace quillmont::tabs
