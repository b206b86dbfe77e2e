#include "tools/handover.h"

#include "platform/crypto/random.h"
#include "platform/desktop/clipboard.h"
#include "platform/url/url.h"
#include "shared/address_rules.h"
#include "shared/caller_checks.h"
#include "tools/tools.h"

#include <tuple>

namespace quillmont::tools {

namespace {

using platform::App;
using platform::CallerView;
using platform::CommandCall;
using platform::Json;

// 128 bits from the system's generator: a page cannot guess the id of a file meant for another.
constexpr std::size_t kIdBytes = 16;
constexpr std::size_t kMinLinkBytes = 8;
constexpr std::size_t kMaxLinkBytes = 2000;

bool on_portal(std::optional<std::string> const& address)
{
    if (!address)
        return false;
    auto parsed = url::parse_url(*address);
    return parsed && shared::is_portal_url(*parsed);
}

// Keeps the file under `id`, first dropping every file that has waited too long.
void keep(App& app, std::string const& id, PendingCapture entry)
{
    auto tools = lock_tools(app);
    std::erase_if(tools->pending, [&](auto const& pending) { return entry.created - pending.second.created >= kPendingLifetime; });
    tools->pending.insert_or_assign(id, std::move(entry));
}

void drop(App& app, std::string const& id)
{
    auto tools = lock_tools(app);
    tools->pending.erase(id);
}

}  // namespace

std::optional<std::string> choose_hand_over_view(std::vector<std::string> const& tab_views,
    std::function<std::optional<std::string>(std::string const& view)> const& address_of)
{
    for (auto const& view : tab_views)
        if (on_portal(address_of(view)))
            return view;
    // The side panel is tried when no tab shows the portal.
    if (on_portal(address_of(shared::kSideView)))
        return std::string(shared::kSideView);
    return std::nullopt;
}

std::string capture_event_detail(std::string_view id, std::string_view kind, std::string_view mime, std::string_view name, std::size_t size)
{
    // nlohmann's object keeps its members sorted by name, which is the order the page is promised.
    Json const detail {
        { "id", id },
        { "kind", kind },
        { "mime", mime },
        { "name", name },
        { "size", size },
    };
    // A name cut inside a character must still give JSON: bad bytes become U+FFFD.
    return detail.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string capture_event_script(std::string const& detail)
{
    return std::string("window.dispatchEvent(new CustomEvent('") + kSaveCaptureEvent + "', { detail: " + detail + " }))";
}

std::expected<void, std::string> send_capture_to_portal(App& app, std::string bytes, std::string mime, std::string name, std::string kind)
{
    auto const& links = app.state_of<Tools>().links;
    auto const tab_views = links.hand_over_views ? links.hand_over_views(app) : std::vector<std::string> {};
    auto const view = choose_hand_over_view(tab_views, [&app](std::string const& label) { return app.view_url(label); });
    if (!view)
        return std::unexpected(std::string(kNoPortalPageText));

    auto const id = platform::random_hex(kIdBytes);
    auto const script = capture_event_script(capture_event_detail(id, kind, mime, name, bytes.size()));
    keep(app, id, PendingCapture {
        .bytes = std::move(bytes),
        .mime = std::move(mime),
        .name = std::move(name),
        .created = app.clock().now(),
        .kind = std::move(kind),
    });
    // The engine sends scripts without an answer; what it can tell is that the view is gone. A
    // file nobody was told about is dropped now rather than left to wait in memory.
    if (!app.view_by_label(*view)) {
        drop(app, id);
        return std::unexpected("no web view with the label `" + *view + "`");
    }
    app.eval_in_view(*view, script);
    // The timer belongs to the App's loop, so it never runs once the App is gone.
    app.loop().post_after(kTakeWithin, [&app, id] { expire_hand_off(app, id); });
    return {};
}

void expire_hand_off(App& app, std::string const& id)
{
    bool dropped = false;
    {
        auto tools = lock_tools(app);
        dropped = tools->pending.erase(id) > 0;
    }
    if (dropped)
        show_notice(app, kNotTakenText);
}

std::optional<std::string> take_capture(App& app, std::string const& id)
{
    std::optional<PendingCapture> entry;
    {
        auto tools = lock_tools(app);
        auto it = tools->pending.find(id);
        if (it == tools->pending.end())
            return std::nullopt;
        entry = std::move(it->second);
        tools->pending.erase(it);
    }
    if (app.clock().now() - entry->created >= kPendingLifetime)
        return std::nullopt;
    return std::move(entry->bytes);
}

bool link_counts(std::string_view url)
{
    if (url.size() < kMinLinkBytes || url.size() > kMaxLinkBytes || !url.starts_with("https://"))
        return false;
    for (std::size_t at = 0; at < url.size();) {
        auto const [code, length] = shared::next_character(url, at);
        if (shared::is_control(code))
            return false;
        at += length;
    }
    return true;
}

std::string capture_result_notice(bool ok, std::string_view kind, std::optional<std::string> const& url,
    std::optional<std::string> const& error, std::function<bool(std::string const& link)> const& copy)
{
    std::string const word = kind == "video" ? "Recording" : "Screenshot";
    if (ok) {
        if (url && link_counts(*url) && copy(*url))
            return word + " saved to Files. The link is copied, ready to paste.";
        return word + " saved to Files.";
    }
    // The portal's text on one line, cut short enough for the title bar.
    auto const told = error ? shared::clip_text(*error, kMaxResultErrorChars) : std::string();
    if (told.empty())
        return word + " was not saved to Files.";
    return word + " was not saved to Files. " + told;
}

void capture_take_command(App& app, CommandCall call, CallerView const& caller)
{
    shared::read_check_run(call, caller, shared::require_portal_or_sidebar, [&] { return call.text_arg("id"); }, [&](std::string const& id) {
        if (auto bytes = take_capture(app, id))
            call.reply_bytes(std::move(*bytes));
        else
            call.reply_error(kFileGoneText);
    });
}

void capture_result_command(App& app, CommandCall call, CallerView const& caller)
{
    auto read = [&] {
        return shared::all_read(call.bool_arg("ok"), call.text_arg("kind"), call.optional_text_arg("url"), call.optional_text_arg("error"));
    };
    shared::read_check_run(call, caller, shared::require_portal_or_sidebar, read, [&](auto const& arguments) {
        auto const& [ok, kind, url, error] = arguments;
        auto said = capture_result_notice(ok, kind, url, error, [&app](std::string const& link) {
            return platform::clipboard(app).write_text(link).has_value();
        });
        if (kind == "video") {
            auto tools = lock_tools(app);
            ++tools->recording_reports;
            tools->last_recording_report = { .saved = ok, .notice = said };
            tools->reported.notify_all();
        }
        show_notice(app, std::move(said));
        call.reply(nullptr);
    });
}

}  // namespace quillmont::tools
