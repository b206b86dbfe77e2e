#include "main/pending_commands.h"

#include "main/shared/caller_checks.h"

#include <expected>
#include <string>
#include <variant>

namespace quillmont {

namespace {

using platform::App;
using platform::CallerView;
using platform::CommandCall;

template<typename T>
std::expected<std::monostate, std::string> discard(std::expected<T, std::string> const& read)
{
    if (!read)
        return std::unexpected(read.error());
    return std::monostate {};
}

template<typename Read>
void answer_pending(CommandCall& call, CallerView const& caller, CallerCheck check, Read read)
{
    read_check_run(call, caller, check, std::move(read), [&](auto const&) { call.reply_error(kNotAvailableText); });
}

}  // namespace

void capture_take_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_portal_or_sidebar, [&] { return discard(call.text_arg("id")); });
}

void capture_result_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_portal_or_sidebar, [&] {
        return all_read(call.bool_arg("ok"), call.text_arg("kind"), call.optional_text_arg("url"), call.optional_text_arg("error"));
    });
}

}  // namespace quillmont
