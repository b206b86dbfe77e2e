// The messages between the side panel's page and the program: the `panel` command the page sends
// them with, the messages posted into the page, the one message that waits while the panel is not
// ready, the page record kept up to date (delayed, superseded, and never sent twice unchanged) and
// the choices on clickable numbers handed to the panel.
#pragma once

#include "platform/app/app.h"
#include "platform/url/url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmont::side {

inline constexpr std::size_t kPanelMessageBytes = 65'536;
inline constexpr char kNotAPanelMessage[] = "not a panel message";
inline constexpr char kNotAnAddress[] = "not an address";
inline constexpr std::chrono::milliseconds kTitleRefresh { 600 };
inline constexpr std::chrono::milliseconds kLoadRefresh { 300 };
// How often a choice's flush reads the page while the tab keeps moving away from it.
inline constexpr int kFlushReads = 3;

enum class PanelKind { Ready, OpenUrl, OpenPanel, ClosePanel, SiteSetting, RequestPage, RequestPush, Ignored };

// A message from the panel page, checked. Unknown types and a site setting for anything but all
// sites are Ignored.
struct PanelRequest {
    PanelKind kind { PanelKind::Ignored };
    std::optional<url::Url> address;  // OpenUrl
    bool numbers_on { false };        // SiteSetting
};

// The message as the panel sent it, or "not a panel message" / "not an address".
[[nodiscard]] std::expected<PanelRequest, std::string> read_panel_message(nlohmann::json const& message);

// The script that hands `message` (a JSON object) to the panel page's listeners.
std::string posting_script(nlohmann::json const& message);

// The command `panel`, as a task: argument `message`, caller the side panel on the portal.
void panel_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
// Acts on a checked message; answers null or an error text.
[[nodiscard]] std::expected<nlohmann::json, std::string> run_panel_message(platform::App& app, nlohmann::json const& message);

// Adds "source": "qm-ext" and posts the message into the panel page; nothing without a panel view.
void post_to_panel(platform::App& app, nlohmann::json message);
// Reads the page and sends it, then sends `message` carrying the same record; on a thread of its own.
void flush_panel(platform::App& app, nlohmann::json message);
// After `delay`, reads the page and sends it unless a newer request came meanwhile or the record
// is the one sent last. Nothing unless the panel is wanted, on a web-site tab and ready.
void refresh_panel_page(platform::App& app, std::chrono::milliseconds delay);
// The active tab has begun to leave its page: reads of the page under way are never sent, so the
// panel is never shown the old page, nor the stub of a read that the move cut short. The load's
// end asks for the new page.
void drop_panel_reads(platform::App& app);
// A choice on a clickable number ("call", "text", "save" or "email") for the panel, which it
// opens when it is closed (for this run only).
void panel_intent(platform::App& app, std::string const& intent, std::optional<std::string> const& number,
    std::optional<std::string> const& email);

}  // namespace quillmont::side
