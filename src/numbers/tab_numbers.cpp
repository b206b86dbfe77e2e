/*
 * Installs, runs and stops the clickable-numbers script in tab views, and routes what the script
 * sends through its binding. Every step that talks to the browser blocks and runs off the UI
 * thread; model reads go through post_and_wait to the UI thread. Numbers.scripts maps each view to
 * the identifier of its registered new-document script under Numbers.mutex, so reinstalling
 * removes the old one first. Messages are parsed on the UI thread, handled on a worker, and may
 * open the side panel only from the active tab.
 */
#include "numbers/tab_numbers.h"

#include "cdp/devtools.h"
#include "cdp/methods.h"
#include "numbers/numbers.h"
#include "platform/json/strict_json.h"
#include "shared/address_rules.h"
#include "shared/settings.h"

#include <algorithm>

namespace quillmont::numbers {

namespace {

using platform::Json;

std::optional<std::string> current_address(platform::App& app, std::string const& label)
{
    // The address is read on the UI thread. An answer that never came counts as no address, which
    // shows_web_site treats as no web site.
    auto answer = app.post_and_wait<std::optional<std::string>>([&app, label] { return app.view_url(label); });
    return answer ? *answer : std::nullopt;
}

// Numbers apply on web sites, never on the portal: its pages are ours.
bool shows_web_site(std::optional<std::string> const& address)
{
    if (!address)
        return false;
    auto const parsed = url::parse_url(*address);
    // Only an address that parses, is a web address and is not the portal's gets numbers.
    return parsed && shared::is_web_url(*parsed) && !shared::is_portal_url(*parsed);
}

// Entries of views that are gone would otherwise stay for the whole run.
void drop_closed_views(platform::App& app)
{
    // The live labels come from the UI thread first; the mutex is taken only afterwards, so no
    // wait happens while it is held.
    auto const live = app.post_and_wait<std::vector<std::string>>([&app] { return app.view_labels(); });
    if (!live)
        return;
    auto& state = numbers_state(app);
    std::lock_guard lock(state.mutex);
    std::erase_if(state.scripts, [&](auto const& entry) { return std::ranges::find(*live, entry.first) == live->end(); });
}

// The stop event is dispatched from our own world: the page never sees the token, so it can
// neither learn it nor stop the script itself.
void stop_numbers_in_page(platform::App& app, std::string const& label)
{
    // Without the isolated world the stop event cannot be sent, and the page is left as it is.
    auto const world = cdp::isolated_world(app, label, kWorld);
    if (!world)
        return;
    (void)cdp::evaluate_script(app, label, *world, stop_script(numbers_token(app)), false, cdp::kCallSeconds);  // a page gone meanwhile runs nothing
}

}  // namespace

void install_numbers(platform::App& app, std::string const& label)
{
    auto const settings = shared::load_settings(app);
    auto& state = numbers_state(app);
    std::optional<std::string> old;
    {
        std::lock_guard lock(state.mutex);
        if (auto found = state.scripts.find(label); found != state.scripts.end()) {
            old = std::move(found->second);
            state.scripts.erase(found);
        }
    }
    drop_closed_views(app);
    // The old script is removed before the setting is checked, so switching numbers off leaves the
    // view with no script for new documents.
    if (old)
        (void)cdp::devtools_call(app, label, cdp::kPageRemoveScriptToEvaluateOnNewDocument, { { "identifier", *old } }, cdp::kCallSeconds);  // best effort; a view gone meanwhile keeps nothing
    if (settings.numbers_off)
        return;
    auto const script = numbers_script(app, settings.number_hint_seen);
    (void)cdp::devtools_call(app, label, cdp::kPageEnable, Json::object(), cdp::kCallSeconds);  // the call below reports the failure
    auto const added = cdp::devtools_call(app, label, cdp::kPageAddScriptToEvaluateOnNewDocument, { { "source", script }, { "worldName", kWorld } },
        cdp::kCallSeconds);
    if (!added || !added->is_object())
        return;
    // The identifier is kept only when the browser answered with one as a string; without it the
    // next install has nothing to remove.
    if (auto id = added->find("identifier"); id != added->end() && id->is_string()) {
        std::lock_guard lock(state.mutex);
        state.scripts[label] = id->get<std::string>();
    }
}

void run_numbers_now(platform::App& app, std::string const& label)
{
    auto const settings = shared::load_settings(app);
    // Settings are read fresh each time, so a switch saved meanwhile is honoured.
    if (settings.numbers_off || !shows_web_site(current_address(app, label)))
        return;
    auto const world = cdp::isolated_world(app, label, kWorld);
    if (!world)
        return;
    (void)cdp::evaluate_script(app, label, *world, numbers_script(app, settings.number_hint_seen), false, cdp::kCallSeconds);  // the registered script runs at the next load
}

void install_and_run_numbers(platform::App& app, std::string const& label)
{
    install_numbers(app, label);
    run_numbers_now(app, label);
}

void apply_numbers_setting(platform::App& app, bool on)
{
    auto const& links = numbers_state(app).links;
    // With no link to the tab strip there are no views to update, and nothing happens.
    if (!links.created_tab_views)
        return;
    for (auto const& label : links.created_tab_views(app)) {
        // A view that closed after the list was taken is skipped, as is one whose existence could
        // not be checked.
        auto const exists = app.post_and_wait<bool>([&app, label] { return app.view_by_label(label).has_value(); });
        if (!exists || !*exists)
            continue;
        install_numbers(app, label);
        // Every created view gets its script replaced; only pages that show a web site also get
        // the script run or stopped now.
        if (!shows_web_site(current_address(app, label)))
            continue;
        if (on)
            run_numbers_now(app, label);
        else
            stop_numbers_in_page(app, label);
    }
}

void spawn_apply_numbers_setting(platform::App& app, bool on)
{
    // The lambda holds `app` by reference, so the App must outlive the task.
    app.spawn_command_future([&app, on] { apply_numbers_setting(app, on); });
}

void on_numbers_binding(platform::App& app, std::string const& label, std::string const& params)
{
    // The event text is parsed with cdp::kMaxBindingCall as its limit. Calls of any other binding
    // name are ignored here.
    auto const read = platform::parse_outside_json(params, cdp::kMaxBindingCall);
    if (!read || !read->is_object())
        return;
    auto const& event = *read;
    auto const name = event.find("name");
    if (name == event.end() || !name->is_string() || name->get<std::string>() != kBinding)
        return;
    std::string payload;
    // A missing or non-string payload becomes empty, which read_numbers_message turns into
    // IgnoredMessage.
    if (auto found = event.find("payload"); found != event.end() && found->is_string())
        payload = found->get<std::string>();
    app.spawn_command_future([&app, payload = std::move(payload), label] { handle_numbers_message(app, payload, label); });
}

void handle_numbers_message(platform::App& app, std::string const& payload, std::string const& label)
{
    auto const message = read_numbers_message(payload);
    if (std::holds_alternative<HintSeenMessage>(message)) {
        // Returning false skips the write when the hint was already marked seen, so repeated
        // messages cost nothing.
        shared::update_settings_if(app, [](shared::Settings& settings) {
            if (settings.number_hint_seen)
                return false;
            settings.number_hint_seen = true;
            return true;
        });
        return;
    }
    auto const* intent = std::get_if<IntentMessage>(&message);
    if (!intent)
        return;
    auto const& links = numbers_state(app).links;
    // Without both links there is nowhere to send the intent, and it is dropped.
    if (!links.active_tab_label || !links.panel_intent)
        return;
    // Only the tab the person is looking at may open the panel.
    if (links.active_tab_label(app) != label)
        return;
    links.panel_intent(app, intent->intent, intent->number, intent->email);
}

}  // namespace quillmont::numbers
