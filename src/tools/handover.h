// Handing a finished file (a picture or a recording) to a signed-in portal page, which alone can
// store it in the portal's Files: the host keeps the bytes under a fresh id, announces them to
// the page, serves them once through `capture_take` and shows what `capture_result` reports.
#pragma once

#include "platform/app/app.h"
#include "shared/window_names.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmont::tools {

inline constexpr char kNoPortalPageText[] = "Open a Quillmont tab and sign in, then try again.";
inline constexpr char kNotTakenText[] = "Quillmont did not take the file. Reload your Quillmont tab and try again.";
inline constexpr char kFileGoneText[] = "That file is gone. Take it again.";
inline constexpr char kSaveCaptureEvent[] = "quillmont:save-capture";

// How long the portal has to take a file before it is dropped with a notice.
inline constexpr std::chrono::seconds kTakeWithin { 20 };
// A file this old is never served, and a later hand-over drops it.
inline constexpr std::chrono::seconds kPendingLifetime { 600 };
// The longest portal error text the notice shows, in characters.
inline constexpr std::size_t kMaxResultErrorChars = 160;

// Announces the file to a portal page and keeps it for taking. Nothing, or an error text for the
// person. Blocks on the UI thread's answers: call it from a plain thread, never the UI thread.
[[nodiscard]] std::expected<void, std::string> send_capture_to_portal(platform::App& app, std::string bytes,
    std::string mime, std::string name, std::string kind);

// The view a file goes to: the first of the tab views (in the order given) that exists and shows
// a portal page, else the side panel when it shows one. A view whose address cannot be read is
// passed over. `address_of` answers a view's address, or none when there is no such view.
std::optional<std::string> choose_hand_over_view(std::vector<std::string> const& tab_views,
    std::function<std::optional<std::string>(std::string const& view)> const& address_of);

// The event's detail: {"id","kind","mime","name","size"} as compact JSON, members in name order.
std::string capture_event_detail(std::string_view id, std::string_view kind, std::string_view mime, std::string_view name,
    std::size_t size);
// The script that raises the event in a page.
std::string capture_event_script(std::string const& detail);

// The timer's body once the portal's time is up: drops the file when it is still there and says so.
void expire_hand_off(platform::App& app, std::string const& id);
// Removes the file; its bytes when it was there and younger than kPendingLifetime.
std::optional<std::string> take_capture(platform::App& app, std::string const& id);

// What the portal reported, as the title bar's notice. A link that counts goes through `copy`,
// which says whether it reached the clipboard.
std::string capture_result_notice(bool ok, std::string_view kind, std::optional<std::string> const& url,
    std::optional<std::string> const& error, std::function<bool(std::string const& link)> const& copy);
// A stored file's link worth copying: 8 to 2,000 bytes, "https://", no control character.
bool link_counts(std::string_view url);

// Command bodies, as command tasks.
void capture_take_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);
void capture_result_command(platform::App& app, platform::CommandCall call, platform::CallerView const& caller);

}  // namespace quillmont::tools
