#include "side/panel.h"

#include "shared/caller_checks.h"
#include "shared/settings.h"
#include "side/page_reader.h"
#include "side/side.h"

#include <utility>

namespace quillmont::side {
namespace {

using Json = nlohmann::json;

std::string compact(Json const& value)
{
    // Page records carry whatever a page holds; a broken byte must not end the write.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> read_active_page(platform::App& app, Side const& side)
{
    if (!side.links.read_page)
        return Json(nullptr);
    return side.links.read_page(app);
}

void post_page(platform::App& app, Json const& record)
{
    post_to_panel(app, Json { { "type", "page" }, { "page", record } });
}

// The scheduled read of refresh_panel_page, once its delay has passed.
void send_page_later(platform::App& app, std::uint64_t generation)
{
    auto& side = lock_side(app);
    if (side.page_generation.load() != generation)
        return;
    auto record = read_active_page(app, side);
    // A newer request has its own read under way, or the tab has begun to leave the page: this
    // record may already be stale.
    if (!record || side.page_generation.load() != generation)
        return;
    auto text = compact(*record);
    {
        std::lock_guard lock(side.mutex);
        if (text == side.last_page)
            return;
        side.last_page = std::move(text);
    }
    post_page(app, *record);
}

void send_page_and_pending(platform::App& app, Json message)
{
    auto& side = lock_side(app);
    // The choice must reach the panel with the record of a page the tab shows: a read that the
    // tab's move cut short is made again on the page it moved to.
    auto record = read_active_page(app, side);
    for (int tries = 1; !record && tries < kFlushReads; ++tries)
        record = read_active_page(app, side);
    if (!record) {
        // A tab that keeps moving: the choice goes on its own, with no page to show beside it.
        message["page"] = page_stub("unavailable");
        post_to_panel(app, std::move(message));
        return;
    }
    {
        std::lock_guard lock(side.mutex);
        side.last_page = compact(*record);
    }
    post_page(app, *record);
    message["page"] = std::move(*record);
    post_to_panel(app, std::move(message));
}

void switch_numbers(platform::App& app, bool numbers_on)
{
    bool changed = false;
    shared::update_settings(app, [&](shared::Settings& settings) {
        changed = settings.numbers_off == numbers_on;
        if (changed)
            settings.numbers_off = !numbers_on;
    });
    auto const& links = lock_side(app).links;
    if (changed && links.apply_numbers_setting)
        app.spawn_background("numbers setting", [&app, &links] { links.apply_numbers_setting(app); });
}

}  // namespace

std::expected<PanelRequest, std::string> read_panel_message(Json const& message)
{
    if (!message.is_object() || compact(message).size() > kPanelMessageBytes)
        return std::unexpected(std::string(kNotAPanelMessage));
    auto const type = message.find("type");
    if (type == message.end() || !type->is_string())
        return PanelRequest {};
    auto const& name = type->get_ref<std::string const&>();
    if (name == "ready")
        return PanelRequest { .kind = PanelKind::Ready };
    if (name == "open-panel")
        return PanelRequest { .kind = PanelKind::OpenPanel };
    if (name == "close-panel")
        return PanelRequest { .kind = PanelKind::ClosePanel };
    if (name == "request-page")
        return PanelRequest { .kind = PanelKind::RequestPage };
    if (name == "request-push")
        return PanelRequest { .kind = PanelKind::RequestPush };
    if (name == "open-url") {
        auto const url = message.find("url");
        std::string const text = url != message.end() && url->is_string() ? url->get<std::string>() : std::string();
        auto parsed = url::parse_url(text);
        if (!parsed)
            return std::unexpected(std::string(kNotAnAddress));
        return PanelRequest { .kind = PanelKind::OpenUrl, .address = std::move(*parsed) };
    }
    if (name == "site-setting") {
        auto const host = message.find("host");
        auto const on = message.find("numbers_on");
        // Numbers are switched for every site at once; no single host is accepted.
        if (host == message.end() || !host->is_string() || host->get_ref<std::string const&>() != "*" || on == message.end()
            || !on->is_boolean())
            return PanelRequest {};
        return PanelRequest { .kind = PanelKind::SiteSetting, .numbers_on = on->get<bool>() };
    }
    return PanelRequest {};
}

std::string posting_script(Json const& message)
{
    return "window.__QM_DESKTOP__ && window.__QM_DESKTOP__._panelMessage && window.__QM_DESKTOP__._panelMessage("
        + compact(message) + ")";
}

void panel_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller)
{
    shared::read_check_run(call, caller, shared::require_sidebar, [&] { return call.json_arg("message"); },
        [&](Json const& message) { call.reply_invoke(run_panel_message(app, message)); });
}

std::expected<Json, std::string> run_panel_message(platform::App& app, Json const& message)
{
    auto const request = read_panel_message(message);
    if (!request)
        return std::unexpected(request.error());
    auto& side = lock_side(app);
    switch (request->kind) {
    case PanelKind::Ready: {
        std::optional<Json> queued;
        {
            std::lock_guard lock(side.mutex);
            side.ready = true;
            queued = std::exchange(side.pending, std::nullopt);
        }
        post_to_panel(app, Json { { "type", "sites" }, { "sites", Json::array() } });
        if (queued)
            flush_panel(app, std::move(*queued));
        else
            refresh_panel_page(app, std::chrono::milliseconds(0));
        break;
    }
    case PanelKind::OpenUrl:
        if (side.links.open_in_portal_tab)
            app.spawn_background("panel open", [&app, &links = side.links, address = *request->address] { links.open_in_portal_tab(app, address); });
        break;
    case PanelKind::OpenPanel:
        set_side_shown(app, true);
        break;
    case PanelKind::ClosePanel:
        set_side_shown(app, false);
        break;
    case PanelKind::SiteSetting:
        switch_numbers(app, request->numbers_on);
        break;
    case PanelKind::RequestPage:
        {
            std::lock_guard lock(side.mutex);
            side.last_page.clear();
        }
        refresh_panel_page(app, std::chrono::milliseconds(0));
        break;
    case PanelKind::RequestPush:
        post_to_panel(app, Json { { "type", "push-subscription" }, { "subscription", nullptr }, { "error", "" }, { "pending", false } });
        break;
    case PanelKind::Ignored:
        break;
    }
    return Json(nullptr);
}

void post_to_panel(platform::App& app, Json message)
{
    if (!app.view_by_label(shared::kSideView))
        return;
    message["source"] = "qm-ext";
    app.eval_in_view(shared::kSideView, posting_script(message));
}

void flush_panel(platform::App& app, Json message)
{
    app.spawn_background("panel flush", [&app, message = std::move(message)]() mutable { send_page_and_pending(app, std::move(message)); });
}

void drop_panel_reads(platform::App& app)
{
    ++lock_side(app).page_generation;
}

void refresh_panel_page(platform::App& app, std::chrono::milliseconds delay)
{
    auto& side = lock_side(app);
    if (!side_shown(app) || !site_tab_active(app, side))
        return;
    {
        std::lock_guard lock(side.mutex);
        if (!side.ready)
            return;
    }
    std::uint64_t const generation = ++side.page_generation;
    // The wait is a timer of the loop; only the read itself needs a thread.
    app.loop().post_after(delay, [&app, generation] {
        if (lock_side(app).page_generation.load() != generation)
            return;
        app.spawn_background("panel page", [&app, generation] { send_page_later(app, generation); });
    });
}

void panel_intent(platform::App& app, std::string const& intent, std::optional<std::string> const& number,
    std::optional<std::string> const& email)
{
    Json message { { "type", "intent" }, { "intent", intent } };
    if (number)
        message["number"] = *number;
    if (email)
        message["email"] = *email;
    auto& side = lock_side(app);
    bool const wanted = side_shown(app);
    bool const on_site = site_tab_active(app, side);
    bool deliver = false;
    {
        std::lock_guard lock(side.mutex);
        deliver = side.ready && wanted && on_site;
        // The newest choice is the one the person means: it replaces any that still waits.
        if (deliver)
            side.pending.reset();
        else
            side.pending = message;
    }
    if (!wanted) {
        // Open for the rest of this run; the saved choice applies again at the next start.
        side.shown = SideChoice::Shown;
        sync_side(app);
        return;
    }
    if (deliver)
        flush_panel(app, std::move(message));
}

}  // namespace quillmont::side
