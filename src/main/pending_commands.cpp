/*
 * Answers each command that has no body yet with kNotAvailableText, after first doing what its
 * later body will do: check the caller against a rule and read the arguments. Each command picks
 * its caller rule and, when it takes arguments, a read whose value discard throws away, so only
 * the read's errors matter. What a failing check or read answers is left to check_run and
 * read_check_run.
 */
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

// Keeps a failed read's error text and drops a successful read's value, so reads of any type fit
// the same run step.
template<typename T>
std::expected<std::monostate, std::string> discard(std::expected<T, std::string> const& read)
{
    if (!read)
        return std::unexpected(read.error());
    return std::monostate {};
}

// For commands without arguments: only the caller is checked before the answer.
void answer_pending(CommandCall& call, CallerView const& caller, CallerCheck check)
{
    check_run(call, caller, check, [&] { call.reply_error(kNotAvailableText); });
}

template<typename Read>
void answer_pending(CommandCall& call, CallerView const& caller, CallerCheck check, Read read)
{
    // The run step ignores the read's value, whatever its type.
    read_check_run(call, caller, check, std::move(read), [&](auto const&) { call.reply_error(kNotAvailableText); });
}

}  // namespace

void panel_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_sidebar, [&] { return discard(call.json_arg("message")); });
}

void capture_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_capture_window, [&] { return discard(call.json_arg("action")); });
}

void capture_piece_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_capture_window, [&] { return discard(call.u64_arg("index")); });
}

void capture_out_command(App&, CommandCall call, CallerView const& caller)
{
    // The answer depends on whether the call carries a raw body: kNotAvailableText with one, "no
    // picture" without.
    check_run(call, caller, require_capture_window, [&] { call.reply_error(call.has_raw_body() ? kNotAvailableText : "no picture"); });
}

void capture_take_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_portal_or_sidebar, [&] { return discard(call.text_arg("id")); });
}

void capture_result_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_portal_or_sidebar, [&] {
        // Four reads combined by all_read; not passed through discard, since the run step ignores
        // the combined value anyway.
        return all_read(call.bool_arg("ok"), call.text_arg("kind"), call.optional_text_arg("url"), call.optional_text_arg("error"));
    });
}

// The four kit commands below take no arguments and only require a portal caller.
void kit_status_command(App&, CommandCall call, CallerView const& caller) { answer_pending(call, caller, require_portal); }
void kit_install_command(App&, CommandCall call, CallerView const& caller) { answer_pending(call, caller, require_portal); }
void kit_install_python_command(App&, CommandCall call, CallerView const& caller) { answer_pending(call, caller, require_portal); }
void kit_remove_command(App&, CommandCall call, CallerView const& caller) { answer_pending(call, caller, require_portal); }

void kit_connect_command(App&, CommandCall call, CallerView const& caller)
{
    answer_pending(call, caller, require_portal, [&] { return discard(call.json_arg("details")); });
}

}  // namespace quillmont
