#include "main/pending_commands.h"

#include "main/shared/caller_checks.h"

#include <expected>
#include <functional>
#include <string>

namespace quillmont {

namespace {

using platform::App;
using platform::CallerView;
using platform::CommandCall;
using Check = std::expected<void, std::string> (*)(CallerView const&);

// The first argument error, or nothing when every argument reads.
template<typename... Reads>
std::expected<void, std::string> read_all(Reads... reads)
{
    std::expected<void, std::string> result;
    // Stops at the first failure: later arguments are not read.
    static_cast<void>(((result = reads()) && ...));
    return result;
}

template<typename T>
std::expected<void, std::string> discard(std::expected<T, std::string> const& read)
{
    if (!read)
        return std::unexpected(read.error());
    return {};
}

void answer_pending(CommandCall& call, Check check, std::function<std::expected<void, std::string>()> const& read_arguments = {})
{
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return;
    }
    if (read_arguments)
        if (auto read = read_arguments(); !read) {
            call.reply_error(read.error());
            return;
        }
    if (auto checked = check(*caller); !checked) {
        call.reply_error(checked.error());
        return;
    }
    call.reply_error(kNotAvailableText);
}

auto json_argument(CommandCall const& call, char const* key)
{
    return [&call, key] { return discard(call.json_arg(key)); };
}

}  // namespace

void panel_command(App&, CommandCall call) { answer_pending(call, require_sidebar, json_argument(call, "message")); }
void capture_command(App&, CommandCall call) { answer_pending(call, require_capture_window, json_argument(call, "action")); }

void capture_piece_command(App&, CommandCall call)
{
    answer_pending(call, require_capture_window, [&] { return discard(call.u64_arg("index")); });
}

void capture_out_command(App&, CommandCall call)
{
    auto caller = call.invoke_caller_view();
    if (!caller) {
        call.reply_error(caller.error());
        return;
    }
    if (auto checked = require_capture_window(*caller); !checked) {
        call.reply_error(checked.error());
        return;
    }
    call.reply_error(call.has_raw_body() ? kNotAvailableText : "no picture");
}

void capture_take_command(App&, CommandCall call)
{
    answer_pending(call, require_portal_or_sidebar, [&] { return discard(call.text_arg("id")); });
}

void capture_result_command(App&, CommandCall call)
{
    answer_pending(call, require_portal_or_sidebar, [&] {
        return read_all([&] { return discard(call.bool_arg("ok")); }, [&] { return discard(call.text_arg("kind")); },
            [&] { return discard(call.optional_text_arg("url")); }, [&] { return discard(call.optional_text_arg("error")); });
    });
}


}  // namespace quillmont
