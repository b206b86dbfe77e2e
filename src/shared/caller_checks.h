// Each command checks its caller again after the access rules: several views share a window and
// an origin, so the rules alone cannot tell a portal tab from the side panel. A caller is judged
// by the label of the view that sent the call and the address of the sending frame at the moment
// it sent it, so a page that navigated away meanwhile cannot borrow its predecessor's rights.
#pragma once

#include "platform/app/command_call.h"

#include <expected>
#include <string>
#include <tuple>
#include <utility>

namespace quillmont::shared {

inline constexpr char kOnlyPortalText[] = "only the Quillmont Portal may do this";
inline constexpr char kOnlySidebarText[] = "only the Quillmont sidebar may do this";
inline constexpr char kOnlyCaptureWindowText[] = "only the Quillmont capture window may do this";
inline constexpr char kOnlyTitleBarText[] = "only the Quillmont title bar may do this";

// A tab view ("tab-...") on a portal page.
[[nodiscard]] std::expected<void, std::string> require_portal(platform::CallerView const& caller);
// The view "side" on a portal page.
[[nodiscard]] std::expected<void, std::string> require_sidebar(platform::CallerView const& caller);
// The view "capture" on a built-in page.
[[nodiscard]] std::expected<void, std::string> require_capture_window(platform::CallerView const& caller);
// What require_portal or require_sidebar admits; a refusal carries the sidebar's text.
[[nodiscard]] std::expected<void, std::string> require_portal_or_sidebar(platform::CallerView const& caller);
// The views "bar", "nav", "menu" or "tools" on a built-in page.
[[nodiscard]] std::expected<void, std::string> require_title_bar(platform::CallerView const& caller);

using CallerCheck = std::expected<void, std::string> (*)(platform::CallerView const& caller);

// Arguments read with the call layer's readers, in order: all of them, or the first one's error.
template<typename... T>
[[nodiscard]] std::expected<std::tuple<T...>, std::string> all_read(std::expected<T, std::string>... reads)
{
    std::string const* failure = nullptr;
    static_cast<void>(((reads ? true : (failure = &reads.error(), false)) && ...));
    if (failure)
        return std::unexpected(*failure);
    return std::tuple<T...>(std::move(*reads)...);
}

// How every command body opens. The arguments are read first, so that a page gets an argument
// error whoever it is; then the caller is checked; then `run` receives what was read. A failed
// step answers the call with its text and `run` is not called. `read` returns
// std::expected<T, std::string>.
template<typename Read, typename Run>
void read_check_run(platform::CommandCall& call, platform::CallerView const& caller, CallerCheck check, Read&& read, Run&& run)
{
    auto arguments = read();
    if (!arguments) {
        call.reply_error(std::move(arguments.error()));
        return;
    }
    if (auto checked = check(caller); !checked) {
        call.reply_error(std::move(checked.error()));
        return;
    }
    std::forward<Run>(run)(std::move(*arguments));
}

// The same for a command without arguments.
template<typename Run>
void check_run(platform::CommandCall& call, platform::CallerView const& caller, CallerCheck check, Run&& run)
{
    if (auto checked = check(caller); !checked) {
        call.reply_error(std::move(checked.error()));
        return;
    }
    std::forward<Run>(run)();
}

}  // namespace quillmont::shared
