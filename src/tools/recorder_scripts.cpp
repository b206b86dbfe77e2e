// The recorder's side in its page: the scripts of recorder/, one a step. They run in an isolated
// world of the program's own recorder page, out of every web site's reach; the tab's picture and
// the browser's media recorder do the work. `__qmShare` carries the display stream from the share
// script to the start script; `__qmRec` is the running recorder and, once stopped, its finished
// file.
#include "tools/recording.h"

#include <algorithm>

namespace quillmont::tools {

// The files of recorder/, built into the program (qm_page_script).
std::string_view recorder_share_source(), recorder_share_tab_source(), recorder_start_source(), recorder_state_source(),
    recorder_stop_source(), recorder_forget_source(), recorder_cancel_source(), recorder_chunk_source();

std::string const& recorder_script(RecorderScript script)
{
    static std::string const share { recorder_share_source() }, start { recorder_start_source() }, state { recorder_state_source() },
        stop { recorder_stop_source() }, forget { recorder_forget_source() }, cancel { recorder_cancel_source() };
    switch (script) {
    case RecorderScript::Share: return share;
    case RecorderScript::Start: return start;
    case RecorderScript::State: return state;
    case RecorderScript::Stop: return stop;
    case RecorderScript::Forget: return forget;
    case RecorderScript::Cancel: break;
    }
    return cancel;
}

std::string tab_share_script(std::string const& stream_id, int width, int height)
{
    return std::string(recorder_share_tab_source()) + "(" + platform::Json(stream_id).dump() + ", " + std::to_string(std::max(width, 1))
        + ", " + std::to_string(std::max(height, 1)) + ")";
}

std::string chunk_script(std::uint64_t start, std::uint64_t end)
{
    return std::string(recorder_chunk_source()) + "(" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

}  // namespace quillmont::tools
