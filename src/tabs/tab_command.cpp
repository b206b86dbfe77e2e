/*
 * Reads and runs the `tab` command that portal pages inside tab views send. tab_command admits
 * only portal callers, reads "action" into a TabAction chosen by its "kind", and run_tab_action
 * dispatches on the alternative. Info and call reports are limited first, then written to the
 * caller's Tab under the lock; rendering, attention and saving happen after the lock is released.
 * A key goes to bar_key, open reuses or opens a portal tab, and signedOut closes every tab but the
 * caller's.
 */
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "tabs/bar_key.h"
#include "tabs/bar_state.h"
#include "tabs/json_fields.h"
#include "tabs/attention.h"
#include "tabs/pending_actions.h"
#include "tabs/start_path.h"
#include "tabs/tab_commands.h"
#include "tabs/tab_views.h"
#include "platform/ascii.h"
#include "platform/overloaded.h"

#include <algorithm>
#include <array>

namespace quillmont::tabs {

using platform::Json;
namespace fields = json_fields;

namespace {

// These names appear in the error text for an unknown kind.
inline constexpr std::array<std::string_view, 5> kTabActionKinds { "info", "call", "key", "open", "signedOut" };

// A text member that may be absent (then `fallback`); present, it must be a string.
std::expected<std::string, std::string> text_or(Json const& object, std::string_view key, std::string fallback = {})
{
    // Unlike optional_member, a null here is not treated as absent: it goes to read_text.
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    return fields::read_text(*it);
}

// A member that may be absent or null; present, it must read.
template<typename Read>
auto optional_member(Json const& object, std::string_view key, Read read)
    -> std::expected<std::optional<typename decltype(read(object))::value_type>, std::string>
{
    // The optional's type is the value type of whatever `read` returns; absent and null both give
    // none, and a read error passes through unchanged.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    auto value = read(*it);
    if (!value)
        return std::unexpected(value.error());
    return std::optional(std::move(*value));
}

std::expected<TabAction, std::string> read_info(Json const& object)
{
    tab::Info info;
    // Each of the five text members is written through its pointer into `info`; the first member
    // that is present but not a string stops the read with its error.
    for (auto [key, into] : { std::pair { "page", &info.page }, std::pair { "workspace", &info.workspace },
             std::pair { "workspaceId", &info.workspace_id }, std::pair { "color", &info.color }, std::pair { "section", &info.section } }) {
        auto text = text_or(object, key);
        if (!text)
            return std::unexpected(text.error());
        *into = std::move(*text);
    }
    auto path = optional_member(object, "path", fields::read_text);
    if (!path)
        return std::unexpected(path.error());
    auto dark = optional_member(object, "dark", fields::read_bool);
    if (!dark)
        return std::unexpected(dark.error());
    info.path = std::move(*path);
    // dark stays optional so that an absent "dark" leaves the bar's theme alone.
    info.dark = *dark;
    return info;
}


void apply_info(platform::App& app, std::string const& caller, tab::Info const& info)
{
    // A colour or section that fails its check becomes empty, so a bad value clears the tab's old
    // one rather than keeping it.
    auto const page = shared::clip_text(info.page, 80);
    auto const workspace = shared::clip_text(info.workspace, 80);
    auto const workspace_id = shared::clip_text(info.workspace_id, 64);
    auto const color = checked_color(info.color);
    auto const section = checked_section(info.section);
    // A refused path leaves the address as it is.
    bool const path_accepted = info.path && shared::portal_url_for_path(*info.path).has_value();
    {
        auto tabs = lock_tabs(app);
        // If the caller's tab is gone by now, nothing is stored, rendered or saved.
        auto* tab = tabs->find(std::string_view(caller));
        if (!tab)
            return;
        tab->page = page;
        tab->workspace = workspace;
        tab->workspace_id = workspace_id;
        tab->color = color;
        tab->section = section;
        // The tab keeps the path as the page reported it, not the resolved portal address.
        if (path_accepted)
            tab->url = *info.path;
        // Only the tab the person looks at decides the bar's theme.
        if (info.dark && tabs->active == tab->id)
            tabs->dark = info.dark;
    }
    // Attention, the bar and the saved list are updated only after the lock is released.
    update_attention(app);
    render_bar(app);
    save_tabs(app);
}

void apply_call(platform::App& app, std::string const& caller, std::optional<Call> const& reported)
{
    // The call is limited before the lock is taken; a call that is not ringing or live is stored
    // as no call.
    auto call = checked_call(reported);
    {
        auto tabs = lock_tabs(app);
        auto* tab = tabs->find(std::string_view(caller));
        if (!tab)
            return;
        tab->call = std::move(call);
    }
    // The title bar shows the call; the saved tab list does not hold calls.
    render_bar(app);
}

std::expected<void, std::string> apply_open(platform::App& app, std::string const& caller, tab::Open const& open)
{
    // A path that gives no portal address is refused with kNotAPortalPage before any tab is looked
    // at.
    auto address = shared::portal_url_for_path(open.path);
    if (!address)
        return std::unexpected(std::string(kNotAPortalPage));
    // A portal app already open in a portal tab is brought forward rather than opened twice.
    if (auto const key = portal_app_key(open.path)) {
        std::optional<std::uint32_t> found;
        {
            auto tabs = lock_tabs(app);
            // The first portal tab in strip order whose address has the same app key wins. A tab
            // address without a key yields none, which never equals a key that is present.
            for (auto const& tab : tabs->tabs)
                if (!tab.site && portal_app_key(tab.url) == key) {
                    found = tab.id;
                    break;
                }
        }
        if (found) {
            // An existing tab is made active even when open.activate is false.
            activate_tab(app, *found);
            return {};
        }
    }
    // The caller's label goes to open_tab together with the resolved address and the path as
    // given.
    auto opened = open_tab(app, TabTarget { std::move(*address), open.path }, open.activate, caller);
    if (!opened)
        return std::unexpected(opened.error());
    return {};
}

void apply_signed_out(platform::App& app, std::string const& caller)
{
    std::vector<std::string> removed;
    std::optional<std::uint32_t> kept;
    {
        auto tabs = lock_tabs(app);
        // Labels are collected under the lock so that the views can be closed after it is
        // released; only the caller's tab stays in the list.
        for (auto const& tab : tabs->tabs)
            if (tab.label != caller)
                removed.push_back(tab.label);
            else
                kept = tab.id;
        std::erase_if(tabs->tabs, [&](Tab const& tab) { return tab.label != caller; });
    }
    // Web-site tabs and tabs on a call go too: nothing of the signed-out session stays open.
    for (auto const& label : removed) {
        // Closing is posted to the view thread, with the label copied into the task; a view that
        // has gone by then is skipped.
        app.post_view_message([&app, label] {
            if (app.view_by_label(label))
                app.close_view(label);
        });
        forget_start_path(app.state_of<StartPath>(), label);
    }
    // If the caller's own tab was no longer in the list, a fresh tab on "/" is opened.
    if (kept)
        activate_tab(app, *kept);
    else
        (void)open_tab(app, "/", true);  // open_tab shows the tab limit in the bar and logs a view it cannot make
}

}  // namespace

// Null means no call and any other non-object is an error. "state" is a required string, "caller"
// and "workspace" default to empty, and "since" is a number or none.
std::expected<std::optional<Call>, std::string> read_call(Json const& value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        return std::unexpected(fields::invalid_type(value, "struct Call"));
    Call call;
    auto state = fields::member(value, "state");
    if (!state)
        return std::unexpected(state.error());
    auto state_text = fields::read_text(**state);
    if (!state_text)
        return std::unexpected(state_text.error());
    call.state = std::move(*state_text);
    auto caller = text_or(value, "caller");
    if (!caller)
        return std::unexpected(caller.error());
    auto workspace = text_or(value, "workspace");
    if (!workspace)
        return std::unexpected(workspace.error());
    auto since = optional_member(value, "since", fields::read_f64);
    if (!since)
        return std::unexpected(since.error());
    call.caller = std::move(*caller);
    call.workspace = std::move(*workspace);
    call.since = *since;
    return std::optional(std::move(call));
}

std::expected<TabAction, std::string> read_tab_action(Json const& value)
{
    if (!value.is_object())
        return std::unexpected(fields::invalid_type(value, "internally tagged enum TabAction"));
    auto kind_value = fields::member(value, "kind");
    if (!kind_value)
        return std::unexpected(kind_value.error());
    auto kind = fields::read_text(**kind_value);
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind == "info")
        return read_info(value);
    // An absent "call" member reads as no call, the same as null.
    if (*kind == "call") {
        auto it = value.find("call");
        if (it == value.end())
            return tab::CallState {};
        auto call = read_call(*it);
        if (!call)
            return std::unexpected(call.error());
        return tab::CallState { std::move(*call) };
    }
    if (*kind == "key") {
        auto key = fields::member(value, "key");
        if (!key)
            return std::unexpected(key.error());
        auto text = fields::read_text(**key);
        if (!text)
            return std::unexpected(text.error());
        return tab::Key { std::move(*text) };
    }
    if (*kind == "open") {
        auto path = fields::member(value, "path");
        if (!path)
            return std::unexpected(path.error());
        auto text = fields::read_text(**path);
        if (!text)
            return std::unexpected(text.error());
        // "activate" defaults to false when absent; present, it must be a bool.
        bool activate = false;
        if (auto it = value.find("activate"); it != value.end()) {
            auto flag = fields::read_bool(*it);
            if (!flag)
                return std::unexpected(flag.error());
            activate = *flag;
        }
        return tab::Open { std::move(*text), activate };
    }
    if (*kind == "signedOut")
        return tab::SignedOut {};
    return std::unexpected(fields::unknown_variant(*kind, kTabActionKinds));
}

std::string checked_color(std::string_view color)
{
    // A size of 4 or 7 ensures front() has a character to read. "#abc" and "#a1b2c3" pass; "#12g"
    // fails on the 'g' and gives an empty colour.
    bool const ok = (color.size() == 4 || color.size() == 7) && color.front() == '#'
        && std::ranges::all_of(color.substr(1), [](char c) { return platform::hex_digit_value(c) >= 0; });
    return ok ? std::string(color) : std::string();
}

std::string checked_section(std::string_view section)
{
    // The empty section passes the check and stays empty; any character other than an ASCII
    // lower-case letter, or more than 20 of them, gives empty.
    bool const ok = section.size() <= 20 && std::ranges::all_of(section, platform::is_ascii_lower_alpha);
    return ok ? std::string(section) : std::string();
}

std::optional<Call> checked_call(std::optional<Call> call)
{
    if (!call)
        return std::nullopt;
    // The state is clipped to 16 characters before the comparison. Any state other than exactly
    // "ringing" or "live" drops the whole call.
    call->state = shared::clip_text(call->state, 16);
    if (call->state != "ringing" && call->state != "live")
        return std::nullopt;
    call->caller = shared::clip_text(call->caller, 80);
    call->workspace = shared::clip_text(call->workspace, 80);
    return call;
}

std::expected<void, std::string> run_tab_action(platform::App& app, std::string const& caller, TabAction const& action)
{
    // Only the open alternative can fail; every other one answers success.
    return std::visit(platform::Overloaded {
        [&](tab::Info const& info) -> std::expected<void, std::string> { apply_info(app, caller, info); return {}; },
        [&](tab::CallState const& call) -> std::expected<void, std::string> { apply_call(app, caller, call.call); return {}; },
        [&](tab::Key const& key) -> std::expected<void, std::string> { bar_key(app, key.key); return {}; },
        [&](tab::Open const& open) { return apply_open(app, caller, open); },
        [&](tab::SignedOut const&) -> std::expected<void, std::string> { apply_signed_out(app, caller); return {}; },
    }, action);
}

void tab_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller)
{
    // Admission by require_portal and reading the action come before the body runs; a failed
    // action answers its text, and success answers null.
    shared::read_check_run(call, caller, shared::require_portal, [&] { return read_action(call, read_tab_action); }, [&](TabAction const& action) {
        if (auto done = run_tab_action(app, caller.label, action); !done) {
            call.reply_error(done.error());
            return;
        }
        call.reply(nullptr);
    });
}

}  // namespace quillmont::tabs
